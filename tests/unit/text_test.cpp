// Text helpers: escaping, percent-encoding, UTF-8, console pieces, lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.hpp"

namespace {

TEST(PercentEncode, WithoutKeepingSlashesEncodesThem) {
    EXPECT_EQ(util::PercentEncode("a/b c", false), "a%2Fb%20c");
}

TEST(HtmlEscape, EscapesTheFiveCharacters) {
    EXPECT_EQ(util::HtmlEscape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(util::HtmlEscape("中文 plain"), "中文 plain");
}

TEST(PercentDecode, DecodesAndKeepsMalformedSequences) {
    EXPECT_EQ(util::PercentDecode("%E4%B8%AD%2f%2E%2e"), "中/..");
    EXPECT_EQ(util::PercentDecode("100%"), "100%");
    EXPECT_EQ(util::PercentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(util::PercentDecode("a+b", true), "a b");
    EXPECT_EQ(util::PercentDecode("a+b"), "a+b");
}

TEST(Utf8, RecognisesWellFormedText) {
    EXPECT_TRUE(util::IsValidUtf8("plain 中文 😀"));
    EXPECT_FALSE(util::IsValidUtf8("\xff"));
    EXPECT_FALSE(util::IsValidUtf8("\xe4\xb8"));
    EXPECT_FALSE(util::IsValidUtf8("\xc0\xaf"));      // overlong "/"
    EXPECT_FALSE(util::IsValidUtf8("\xed\xa0\x80"));  // surrogate
}

TEST(ConsolePieces, AWriteNeverEndsInsideACharacter) {
    const std::string zhong = "\xe4\xb8\xad";      // 中, three bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // 😀, four bytes
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"plain", 5},
        {"a" + zhong, 4},
        {"a" + zhong.substr(0, 1), 1},
        {"a" + zhong.substr(0, 2), 1},
        {"a" + emoji.substr(0, 3), 1},
        {emoji, 4},
        {"\x1b[31m" + zhong.substr(0, 2), 5},
        // Bytes that can never become a character are not held back.
        {"a\x80", 2},
        {"a\xff", 2},
    };
    for (const auto& [piece, whole] : cases) {
        EXPECT_EQ(util::CompleteUtf8Prefix(piece), whole) << piece;
    }
    // A character cut across two writes arrives whole.
    const std::string text = "颜色 " + zhong + emoji;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::string first = text.substr(0, cut);
        const std::size_t sent = util::CompleteUtf8Prefix(first);
        const std::string second = first.substr(sent) + text.substr(cut);
        first.resize(sent);
        EXPECT_TRUE(util::IsValidUtf8(first)) << cut;
        EXPECT_TRUE(util::IsValidUtf8(second)) << cut;
        EXPECT_EQ(first + second, text);
    }
}

TEST(ConsolePieces, ColourSequencesCanBeDropped) {
    EXPECT_EQ(util::StripEscapeSequences("\x1b[33m服务器已开启\x1b[0m, \x1b[032m ok \x1b[0m"),
              "服务器已开启,  ok ");
    EXPECT_EQ(util::StripEscapeSequences("no colour"), "no colour");
    EXPECT_EQ(util::StripEscapeSequences("cut \x1b["), "cut ");
}

TEST(Lists, PiecesKeepEmptiesAndListItemsDropThem) {
    using Views = std::vector<std::string_view>;
    EXPECT_EQ(util::Pieces("a//b/", '/'), (Views{"a", "", "b", ""}));
    EXPECT_EQ(util::Pieces("", '&'), (Views{""}));
    EXPECT_EQ(util::ListItems(" gzip , ,br;q=0.5,\t"), (Views{"gzip", "br;q=0.5"}));
    EXPECT_EQ(util::ListItems(""), Views{});
}

}  // namespace
