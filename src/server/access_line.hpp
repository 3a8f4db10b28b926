// The operator's line for an answered request, in the common log format.
#pragma once

#include <string>

#include "http/observer.hpp"

namespace server {

// Appends the line of `record` (without a line end), the client's text
// escaped for the console (console::AppendClientText): no client can forge
// or break lines.
void AppendAccessLine(std::string& out, const http::AccessRecord& record);

}  // namespace server
