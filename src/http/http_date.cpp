#include "http/http_date.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

// The calendar date of a day counted from 1970-01-01 (the inverse of
// DaysFromCivil): arithmetic only, so no date is out of the C library's
// range and no process-wide lock is taken.
struct CivilDate {
    long long year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};
CivilDate CivilFromDays(long long days) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<long long>(yoe) + era * 400 + (month <= 2), month, day};
}

long long FloorDivide(long long a, long long b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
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
    const long long seconds = std::clamp<long long>(t, kEarliestHttpDate, kLatestHttpDate);
    const long long days = FloorDivide(seconds, 86400);
    const long long intoDay = seconds - days * 86400;
    const CivilDate date = CivilFromDays(days);
    // 1970-01-01 was a Thursday.
    const long long weekday = days + 4 - FloorDivide(days + 4, 7) * 7;
    // Every field is within its range (the seconds are clamped), so as
    // unsigned numbers the text has its fixed length.
    const auto second = static_cast<unsigned>(intoDay);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04u %02u:%02u:%02u GMT", kDays[weekday],
                  date.day, kMonths[date.month - 1], static_cast<unsigned>(date.year),
                  second / 3600 % 24, second / 60 % 60, second % 60);
    return buffer;
}

std::time_t SecondsOf(std::int64_t nanoseconds) {
    return static_cast<std::time_t>(FloorDivide(nanoseconds, 1000000000));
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
