// The time now, and the calendar of the local zone and of UTC.
#pragma once

#include <ctime>

namespace platform {

// Seconds since 1970 UTC, as std::time gives them: asked for every answer.
// (On Windows the C library's time() goes through the local time zone,
// under Wine a GetTimeZoneInformation call each time.)
std::time_t SecondsNow();

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// Seconds east of UTC of the local zone at `t`.
long UtcOffsetSeconds(std::time_t t);

}  // namespace platform
