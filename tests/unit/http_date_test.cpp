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

}  // namespace
