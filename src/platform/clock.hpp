// The calendar of the local zone and of UTC.
#pragma once

#include <ctime>

namespace platform {

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// Seconds east of UTC of the local zone at `t`.
long UtcOffsetSeconds(std::time_t t);

}  // namespace platform
