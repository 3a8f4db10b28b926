// The status line and header section of an answer.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "http/http_types.hpp"

namespace http {

// The head of `response` for a request of HTTP `version` (10 or 11), with
// the server's own Server (`product`, left out when empty), Date,
// Content-Length and Connection headers. Header names and values are written
// without CR, LF and NUL, which would end a line or the head early (no
// outside text can add a header).
std::string ResponseHead(const Response& response, unsigned version, bool keepAlive,
                         std::uint64_t contentLength, std::time_t now, std::string_view product);

}  // namespace http
