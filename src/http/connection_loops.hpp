// Event loops with hand-off: connections served by a few threads, each
// running a loop, while what they ask needs no waiting: a thread each costs a switch between
// threads for every request, where a loop's thread goes from one connection that has a request to
// the next. A connection that has to wait (a body, a large file, a slow client, a handler that may
// wait) leaves its loop for that time: the loop goes on in another thread (a spare one, or a new
// one), and the one that served it stays with the connection until it waits for its next request
// again, then hands it back to the loop's watch and waits as a spare or ends.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "http/connection.hpp"
#include "http/connection_table.hpp"

namespace http {

class ConnectionLoop;

class ConnectionLoops {
  public:
    // Whether this system's connections can be served so.
    static bool Available();
    // Starts `count` loops; throws std::system_error when the system will
    // not start them.
    ConnectionLoops(std::size_t count, const Service& service, ConnectionTable& table);
    ~ConnectionLoops();

    // Serves `socket`, the connection of `client` that holds `place` in the
    // table, from one of the loops (called by one thread); false, with the
    // place freed, when it cannot be watched.
    bool Adopt(boost::asio::ip::tcp::socket socket, std::string client,
               ConnectionTable::Handle place);

  private:
    ConnectionTable& table_;
    std::vector<std::unique_ptr<ConnectionLoop>> loops_;
    std::size_t next_ = 0;
};

}  // namespace http
