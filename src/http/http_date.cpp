#include "http/http_date.hpp"

#include <cstdio>
#include <cstring>

#include "platform/clock.hpp"

namespace http {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

int MonthIndex(const char* name) {
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(name, kMonths[i], 3) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace

const char* MonthAbbreviation(int month) {
    return kMonths[month];
}

std::string HttpDate(std::time_t t) {
    const std::tm utc = platform::UtcTime(t);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return buffer;
}

std::string_view HttpDate(std::time_t t, HttpDateCache& cache) {
    if (t != cache.at) {
        const std::string text = HttpDate(t);
        cache.length = text.copy(cache.text, sizeof cache.text);
        cache.at = t;
    }
    return {cache.text, cache.length};
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
    const std::string value(text.substr(0, 64));
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char weekday[16] = {};
    int consumed = 0;
    bool ok = false;
    if (std::sscanf(value.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT%n", weekday, &day, month,
                    &year, &hour, &minute, &second, &consumed) == 7) {
        ok = true;
    } else if (std::sscanf(value.c_str(), "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", weekday,
                           &day, month, &year, &hour, &minute, &second, &consumed) == 7) {
        year += year < 70 ? 2000 : 1900;
        ok = true;
    } else if (std::sscanf(value.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d%n", weekday, month, &day,
                           &hour, &minute, &second, &year, &consumed) == 7) {
        ok = true;
    }
    const int monthIndex = ok ? MonthIndex(month) : -1;
    if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        year < 1900) {
        return std::nullopt;
    }
    const long long days =
        DaysFromCivil(year, static_cast<unsigned>(monthIndex + 1), static_cast<unsigned>(day));
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

}  // namespace http
