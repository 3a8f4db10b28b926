// Columns of text on a terminal.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "util/display_width.hpp"

namespace {

TEST(DisplayWidth, WideCharactersTakeTwoColumnsAndMarksNone) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"abc", 3},
        {"假期视频.mp4", 12},
        {"ＡＢ", 4},              // fullwidth forms
        {"한국어", 6},            // Hangul
        {"e\xcc\x81", 1},         // e and a combining acute accent
        {"\xf0\x9f\x98\x80", 2},  // an emoji
        {"\xe2\x80\x8b", 0},      // a zero-width space
        {"\xff", 1},              // a byte that is no UTF-8
    };
    for (const auto& [text, columns] : cases) {
        EXPECT_EQ(util::DisplayColumns(text), columns) << text;
    }
}

TEST(DisplayWidth, AStartThatFitsIsCutBetweenCharacters) {
    EXPECT_EQ(util::FittingStart("假期视频", 5), "假期");
    EXPECT_EQ(util::FittingStart("假期视频", 4), "假期");
    EXPECT_EQ(util::FittingStart("ab假", 3), "ab");
    EXPECT_EQ(util::FittingStart("e\xcc\x81x", 1), "e\xcc\x81");
    EXPECT_EQ(util::FittingStart("abc", 10), "abc");
    EXPECT_EQ(util::FittingStart("abc", 0), "");
}

}  // namespace
