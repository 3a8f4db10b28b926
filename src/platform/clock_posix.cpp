#include "platform/clock.hpp"

namespace platform {

std::time_t SecondsNow() {
    return std::time(nullptr);
}

std::tm LocalTime(std::time_t t) {
    std::tm result{};
    ::localtime_r(&t, &result);
    return result;
}

std::tm UtcTime(std::time_t t) {
    std::tm result{};
    ::gmtime_r(&t, &result);
    return result;
}

long UtcOffsetSeconds(std::time_t t) {
    return LocalTime(t).tm_gmtoff;
}

}  // namespace platform
