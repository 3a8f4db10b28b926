// The operator's line for an answered request, in the common log format.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/observer.hpp"

namespace server {

// Appends the line of `record` (without a line end), the client's text
// escaped for the console (console::AppendClientText): no client can forge
// or break lines. The path is shown decoded when it is UTF-8; an answer
// the client did not take whole ends in "中断".
// `date` is the record's time as AppendLogDate formats it, which a writer
// does once a second.
void AppendAccessLine(std::string& out, const http::AccessRecord& record, std::string_view date);
// "24/Dec/2026:09:05:07 +0800": `when` in local time with its offset.
void AppendLogDate(std::string& out, std::time_t when);

}  // namespace server
