// Serving one client connection: requests read one after another (keep-alive
// and pipelining), each answered by the router, with timeouts against idle
// and slow clients.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "http/channel.hpp"
#include "http/connection_table.hpp"
#include "http/observer.hpp"
#include "http/router.hpp"

namespace http {

// What every connection of a server shares; it outlives them all.
struct Service {
    const Router& router;
    Observer& observer;
    // The Server header of every answer, e.g. "Zentiply/1.0.0".
    std::string product;
};

// Called with true while the connection waits for a request's first byte,
// with false once one is under way.
using IdleMark = std::function<void(bool idle)>;

// Serves the requests that arrive on `channel` from `client` until the
// connection is to end: keep-alive and pipelining, timeouts against idle
// and slow clients, refusals of what cannot be framed.
void ServeRequests(Channel& channel, const std::string& client, const Service& service,
                   const IdleMark& markIdle);

// The same over a buffer that outlives the call, for a connection served by
// a loop (Channel::Seat): kParked when it has answered all that arrived and
// waits for the next request, or has had its turn (its buffer may then hold
// the next request begun), and is called again for it; kEnded when the
// connection is to end. Elsewhere always kEnded.
enum class Served { kEnded, kParked };
Served ServeRequests(Channel& channel, boost::beast::flat_buffer& buffer, const std::string& client,
                     const Service& service, const IdleMark& markIdle);
// The buffer a connection's requests are read into.
boost::beast::flat_buffer RequestBuffer();

// Writes `answer` (one held in memory: the server's own) as the last on the
// connection and ends it, reading on for up to `linger` so that a client
// still sending sees the answer instead of a reset; what has arrived is
// always read.
void EndWithAnswer(Channel& channel, const Response& answer, const std::string& product,
                   std::chrono::milliseconds linger);

// Serves the connection of `client` until it ends; its place in `table` is
// marked idle while it waits for a request and freed before the socket
// closes.
void ServeConnection(boost::asio::ip::tcp::socket socket, std::string client,
                     const Service& service, ConnectionTable& table, ConnectionTable::Handle place);

}  // namespace http
