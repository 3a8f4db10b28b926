#include "util/time_stamp.hpp"

#include <cstdio>

#include "platform/clock.hpp"

namespace util {

std::string FormatTimeStamp(const std::tm& local, std::chrono::nanoseconds intoSecond) {
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(intoSecond).count();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d:%03lld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis);
    return buffer;
}

std::string GetTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto sinceEpoch = now.time_since_epoch();
    auto whole = floor<seconds>(sinceEpoch);
    const auto fraction = duration_cast<nanoseconds>(sinceEpoch - whole);
    return FormatTimeStamp(platform::LocalTime(static_cast<std::time_t>(whole.count())), fraction);
}

}  // namespace util
