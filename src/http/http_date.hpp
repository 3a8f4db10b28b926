// Dates in HTTP headers (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace http {

std::string HttpDate(std::time_t t);

// The last date one thread formatted, so a date asked again in the same
// second (the Date of every answer, the Last-Modified of a file served
// again) costs no conversion: glibc's gmtime_r takes a process-wide lock.
// Trivially destructible, so it may be thread_local under mingw-w64 (see
// platform::StartDetachedThread).
struct HttpDateCache {
    std::time_t at = -1;
    std::size_t length = 0;
    char text[40];
};
std::string_view HttpDate(std::time_t t, HttpDateCache& cache);

// "Jan" for 0 up to "Dec" for 11, as HTTP dates and the access log write them.
const char* MonthAbbreviation(int month);

// Accepts the IMF-fixdate, RFC 850 and asctime forms.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace http
