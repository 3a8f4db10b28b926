#include <gtest/gtest.h>

#include "http/http_date.hpp"
#include "http/preconditions.hpp"

namespace {

using http::ConditionalHeaders;
using http::Precondition;

const std::time_t kModified = 1'700'000'000;
const http::Validators kCurrent{"\"abc-10\"", kModified};
const std::string kAtModified = http::HttpDate(kModified);
const std::string kBefore = http::HttpDate(kModified - 60);
const std::string kAfter = http::HttpDate(kModified + 60);

struct Case {
    const char* what;
    ConditionalHeaders headers;
    bool safe;
    Precondition expected;
};

TEST(Preconditions, FollowTheOrderOfEvaluation) {
    const std::vector<Case> cases = {
        {"no conditions", {}, true, Precondition::kProceed},
        {"If-Match hit", {.ifMatch = "\"abc-10\""}, true, Precondition::kProceed},
        {"If-Match in a list", {.ifMatch = "\"x\", \"abc-10\""}, true, Precondition::kProceed},
        {"If-Match *", {.ifMatch = "*"}, true, Precondition::kProceed},
        {"If-Match miss", {.ifMatch = "\"other\""}, true, Precondition::kFailed},
        {"If-Match is strong: a weak tag fails",
         {.ifMatch = "W/\"abc-10\""},
         true,
         Precondition::kFailed},
        {"If-Unmodified-Since later", {.ifUnmodifiedSince = kAfter}, true, Precondition::kProceed},
        {"If-Unmodified-Since equal",
         {.ifUnmodifiedSince = kAtModified},
         true,
         Precondition::kProceed},
        {"If-Unmodified-Since earlier",
         {.ifUnmodifiedSince = kBefore},
         true,
         Precondition::kFailed},
        {"If-Unmodified-Since not a date is ignored",
         {.ifUnmodifiedSince = "yesterday"},
         true,
         Precondition::kProceed},
        {"If-Match wins over If-Unmodified-Since",
         {.ifMatch = "\"abc-10\"", .ifUnmodifiedSince = kBefore},
         true,
         Precondition::kProceed},
        {"If-None-Match hit", {.ifNoneMatch = "\"abc-10\""}, true, Precondition::kNotModified},
        {"If-None-Match is weak",
         {.ifNoneMatch = "W/\"abc-10\""},
         true,
         Precondition::kNotModified},
        {"If-None-Match *", {.ifNoneMatch = "*"}, true, Precondition::kNotModified},
        {"If-None-Match miss", {.ifNoneMatch = "\"x\", \"y\""}, true, Precondition::kProceed},
        {"If-None-Match hit on an unsafe method",
         {.ifNoneMatch = "\"abc-10\""},
         false,
         Precondition::kFailed},
        {"If-Modified-Since equal",
         {.ifModifiedSince = kAtModified},
         true,
         Precondition::kNotModified},
        {"If-Modified-Since earlier", {.ifModifiedSince = kBefore}, true, Precondition::kProceed},
        {"If-Modified-Since only for GET and HEAD",
         {.ifModifiedSince = kAfter},
         false,
         Precondition::kProceed},
        {"If-None-Match miss overrides If-Modified-Since",
         {.ifNoneMatch = "\"x\"", .ifModifiedSince = kAfter},
         true,
         Precondition::kProceed},
        {"a failed If-Match comes before a matching If-None-Match",
         {.ifMatch = "\"x\"", .ifNoneMatch = "\"abc-10\""},
         true,
         Precondition::kFailed},
        {"a failed If-Unmodified-Since comes before If-Modified-Since",
         {.ifModifiedSince = kAfter, .ifUnmodifiedSince = kBefore},
         true,
         Precondition::kFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::EvaluatePreconditions(c.headers, kCurrent, c.safe), c.expected) << c.what;
    }
}

TEST(Preconditions, IfRangeNeedsAnExactValidator) {
    using http::RangeStillValid;
    EXPECT_TRUE(RangeStillValid(std::nullopt, kCurrent));
    EXPECT_TRUE(RangeStillValid("\"abc-10\"", kCurrent));
    EXPECT_FALSE(RangeStillValid("\"abc-11\"", kCurrent));
    EXPECT_FALSE(RangeStillValid("W/\"abc-10\"", kCurrent));
    EXPECT_TRUE(RangeStillValid(kAtModified, kCurrent));
    EXPECT_FALSE(RangeStillValid(kAfter, kCurrent));
    EXPECT_FALSE(RangeStillValid("not a date", kCurrent));
}

}  // namespace
