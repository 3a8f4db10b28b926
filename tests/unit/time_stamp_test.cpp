// The time stamp of a message record.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>

#include "util/time_stamp.hpp"

namespace {

std::tm Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(TimeStamp, MillisecondsAreCutOffAfterAColon) {
    using std::chrono::nanoseconds;
    EXPECT_EQ(util::FormatTimeStamp(Local(2026, 12, 24, 9, 5, 7), nanoseconds(5'000'000)),
              "2026-12-24 09:05:07:005");
    EXPECT_EQ(util::FormatTimeStamp(Local(2026, 1, 2, 23, 59, 59), nanoseconds(999'900'000)),
              "2026-01-02 23:59:59:999");
    EXPECT_EQ(util::FormatTimeStamp(Local(2027, 3, 1, 0, 0, 0), nanoseconds(0)),
              "2027-03-01 00:00:00:000");
    EXPECT_EQ(util::FormatTimeStamp(Local(2026, 5, 5, 12, 0, 0), nanoseconds(999'999)),
              "2026-05-05 12:00:00:000");
}

TEST(TimeStamp, NowHasTheFixedShape) {
    const std::string stamp = util::GetTime();
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3})")))
        << stamp;
}

}  // namespace
