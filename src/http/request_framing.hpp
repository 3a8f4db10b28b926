// Checks of a request header that must pass before any handler runs: the
// body's framing (so no second request can hide in a body) and Host.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <optional>

namespace http_server {

// The status to refuse the request with, after which the connection is
// closed; nothing when the request may be served. `version` is 10 or 11.
std::optional<boost::beast::http::status> FramingProblem(const boost::beast::http::fields& headers,
                                                         unsigned version);

}  // namespace http_server
