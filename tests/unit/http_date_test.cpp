// Dates in headers.
#include <gtest/gtest.h>

#include <string>

#include "http/http_date.hpp"

namespace {

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
    EXPECT_EQ(http::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        EXPECT_EQ(http::ParseHttpDate(form), std::optional<std::time_t>(784111777)) << form;
    }
    EXPECT_FALSE(http::ParseHttpDate("yesterday"));
}

// Every moment gets a date of the IMF-fixdate form, before 1970 and far
// after it too, and the date comes back as the same second when parsed:
// it is what a client sends back in If-Modified-Since.
TEST(HttpDate, EveryMomentHasADateThatParsesBack) {
    struct Case {
        std::time_t at;
        const char* date;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {-315619200, "Fri, 01 Jan 1960 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {13569465600, "Sat, 01 Jan 2400 00:00:00 GMT"},
        {http::kEarliestHttpDate, "Mon, 01 Jan 1900 00:00:00 GMT"},
        {http::kLatestHttpDate, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::HttpDate(c.at), c.date) << c.at;
        EXPECT_EQ(http::ParseHttpDate(c.date), std::optional<std::time_t>(c.at)) << c.date;
    }
    EXPECT_EQ(http::HttpDate(http::kEarliestHttpDate - 86400 * 365),
              "Mon, 01 Jan 1900 00:00:00 GMT");
    EXPECT_EQ(http::HttpDate(std::numeric_limits<std::time_t>::max()),
              "Fri, 31 Dec 9999 23:59:59 GMT");
}

// A thread's last date is kept; no moment is mistaken for "nothing kept yet".
TEST(HttpDate, TheKeptDateIsNeverAnotherMomentsOrNone) {
    http::HttpDateCache cache;
    for (const std::time_t at : {std::time_t{-1}, std::time_t{0}, std::time_t{-1}}) {
        EXPECT_EQ(http::HttpDate(at, cache), http::HttpDate(at)) << at;
    }
}

TEST(HttpDate, SecondsOfNanosecondsRoundDown) {
    EXPECT_EQ(http::SecondsOf(1'500'000'000), 1);
    EXPECT_EQ(http::SecondsOf(-1), -1);
    EXPECT_EQ(http::SecondsOf(-1'000'000'000), -1);
    EXPECT_EQ(http::SecondsOf(-1'000'000'001), -2);
}

}  // namespace
