// The operator's line for an answered request, in the common log format.
#pragma once

#include <string>

#include "http/observer.hpp"

namespace server {

// Appends the line of `record` (without a line end), the client's text
// escaped for the console (console::AppendClientText): no client can forge
// or break lines. The path is shown decoded when it is UTF-8; an answer
// the client did not take whole ends in "中断".
void AppendAccessLine(std::string& out, const http::AccessRecord& record);

}  // namespace server
