// The time now, and the calendar of the local zone and of UTC.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>

namespace platform {

// Seconds since 1970 UTC, as std::time gives them: asked for every answer.
// (On Windows the C library's time() goes through the local time zone,
// under Wine a GetTimeZoneInformation call each time.)
std::time_t SecondsNow();

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// Seconds east of UTC of the local zone at `t`.
long UtcOffsetSeconds(std::time_t t);

// Nanoseconds since 1970 of a time given as whole seconds and nanoseconds
// past them, held to what 64 bits carry (the years 1678 to 2262): a file
// time outside stays at the near end instead of wrapping round to the far
// one. The lowest value is left free, for "no time known".
inline std::int64_t SaturatedNanoseconds(std::int64_t seconds, std::int64_t nanoseconds) {
    std::int64_t total = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000000000}, &total) ||
        __builtin_add_overflow(total, nanoseconds, &total) ||
        total == std::numeric_limits<std::int64_t>::min()) {
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min() + 1
                           : std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

}  // namespace platform
