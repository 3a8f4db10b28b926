#include "platform/clock.hpp"

namespace platform {

std::tm LocalTime(std::time_t t) {
    std::tm result{};
    ::localtime_s(&result, &t);
    return result;
}

std::tm UtcTime(std::time_t t) {
    std::tm result{};
    ::gmtime_s(&result, &t);
    return result;
}

long UtcOffsetSeconds(std::time_t t) {
    // The UTC fields read as local time name a moment `offset` earlier.
    std::tm utc = UtcTime(t);
    utc.tm_isdst = -1;
    return static_cast<long>(std::difftime(t, std::mktime(&utc)));
}

}  // namespace platform
