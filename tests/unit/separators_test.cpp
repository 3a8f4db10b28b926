// The one direction of separators the program shows.
#include <gtest/gtest.h>

#include "util/separators.hpp"

namespace {

TEST(SlashBackslash, ConvertsBothWays) {
    EXPECT_EQ(util::SlashBackslash("C:\\a\\b/c"), "C:/a/b/c");
    EXPECT_EQ(util::SlashBackslash("C:/a/b", false), "C:\\a\\b");
}

}  // namespace
