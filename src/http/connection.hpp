// Serving one client connection: requests read one after another (keep-alive
// and pipelining), each answered by the router, with timeouts against idle
// and slow clients.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "http/access_log.hpp"
#include "http/connection_table.hpp"
#include "http/router.hpp"
#include "http/transfers.hpp"

namespace http {

// What every connection of a server shares; it outlives them all.
struct Service {
    const Router& router;
    AccessLog& log;
    TransferBoard& transfers;
    // The Server header of every answer, e.g. "Zentiply/1.0.0".
    std::string product;
};

// The client's IPv4 address as text ("-" when unknown).
std::string PeerAddress(boost::asio::ip::tcp::socket& socket);

// Serves the connection until it ends; its place in `table` is marked idle
// while it waits for a request and freed before the socket closes.
void ServeConnection(boost::asio::ip::tcp::socket socket, const Service& service,
                     ConnectionTable& table, ConnectionTable::Handle place);

}  // namespace http
