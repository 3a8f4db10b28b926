// Dates in HTTP headers (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT").
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// The earliest and the latest moment a date is written for: an IMF-fixdate
// has a four-digit year, and ParseHttpDate takes none before 1900, so a
// date sent with a file comes back in its conditions as it went out. Times
// outside are written as the nearer end.
inline constexpr std::time_t kEarliestHttpDate = -2208988800;  // 1900-01-01 00:00:00
inline constexpr std::time_t kLatestHttpDate = 253402300799;   // 9999-12-31 23:59:59

std::string HttpDate(std::time_t t);

// The second that holds a moment given in nanoseconds since 1970, also
// before 1970 (rounded down, not towards 1970).
std::time_t SecondsOf(std::int64_t nanoseconds);

// The last date one thread formatted, so a date asked again in the same
// second (the Date of every answer, the Last-Modified of a file served
// again) costs no conversion: glibc's gmtime_r takes a process-wide lock.
// Trivially destructible, so it may be thread_local under mingw-w64 (see
// platform::StartDetachedThread).
struct HttpDateCache {
    // No date is written for this moment (it is before kEarliestHttpDate),
    // so it stands for "none yet".
    std::time_t at = std::numeric_limits<std::time_t>::min();
    std::size_t length = 0;
    char text[40];
};
std::string_view HttpDate(std::time_t t, HttpDateCache& cache);

// "Jan" for 0 up to "Dec" for 11, as HTTP dates and the access log write them.
const char* MonthAbbreviation(int month);

// Accepts the IMF-fixdate, RFC 850 and asctime forms.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace http
