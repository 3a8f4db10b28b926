// Dates in HTTP headers (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

std::string HttpDate(std::time_t t);

// "Jan" for 0 up to "Dec" for 11, as HTTP dates and the access log write them.
const char* MonthAbbreviation(int month);

// Accepts the IMF-fixdate, RFC 850 and asctime forms.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace http
