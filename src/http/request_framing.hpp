// Checks of a request header that must pass before any handler runs: the
// body's framing (so no second request can hide in a body) and Host.
#pragma once

#include <optional>

#include "http/vocabulary.hpp"

namespace http {

// The status to refuse the request with, after which the connection is
// closed; nothing when the request may be served. `version` is 10 or 11.
std::optional<http::Status> FramingProblem(const http::Fields& headers, unsigned version);

}  // namespace http
