#include "platform/clock.hpp"

#include <cstdint>

#include "platform/windows_common.hpp"

namespace platform {

std::time_t SecondsNow() {
    // GetSystemTimeAsFileTime: UTC in 100 ns units since 1601-01-01.
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;
    return static_cast<std::time_t>((ticks - kTicksTo1970) / 10000000ULL);
}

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
