// Serving one client connection: requests read one after another (keep-alive
// and pipelining), each answered by the router, with timeouts against idle
// and slow clients.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/access_log.hpp"
#include "http/router.hpp"

namespace http_server {

void ServeConnection(boost::asio::ip::tcp::socket socket, const Router& router, AccessLog& log);

}  // namespace http_server
