#include <gtest/gtest.h>

#include "util/text.hpp"
#include "util/utils.hpp"
#include "web/main_page.hpp"
#include "web/upload.hpp"

namespace {

TEST(LinkEncoding, EncodesEverythingOutsideTheSafeSet) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b.txt", "/files/a%20b.txt"},
        {"a#b?.txt", "/files/a%23b%3F.txt"},
        {"x&y.txt", "/files/x&y.txt"},
        {"<t>.txt", "/files/%3Ct%3E.txt"},
        {"100%.txt", "/files/100%25.txt"},
        {"中.txt", "/files/%E4%B8%AD.txt"},
        {"sub/dir/f.txt", "/files/sub/dir/f.txt"},
        {"-._~!$&'()*+,:;=@", "/files/-._~!$&'()*+,:;=@"},
        {"q\"uote", "/files/q%22uote"},
        {"back\\slash.txt", "/files/back%5Cslash.txt"},
    };
    for (const auto& [relative, link] : cases) {
        const web::PairList links = web::FileLinks({{"/share/" + relative, relative}});
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0].first, link) << relative;
        EXPECT_EQ(links[0].second, "/" + relative);
    }
}

TEST(LinkEncoding, UploadNameKeepsNoSlash) {
    EXPECT_EQ(text::PercentEncode("a/b c", false), "a%2Fb%20c");
}

TEST(HtmlEscape, EscapesTheFiveCharacters) {
    EXPECT_EQ(text::HtmlEscape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(text::HtmlEscape("中文 plain"), "中文 plain");
}

TEST(PercentDecode, DecodesAndKeepsMalformedSequences) {
    EXPECT_EQ(text::PercentDecode("%E4%B8%AD%2f%2E%2e"), "中/..");
    EXPECT_EQ(text::PercentDecode("100%"), "100%");
    EXPECT_EQ(text::PercentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(text::PercentDecode("a+b", true), "a b");
    EXPECT_EQ(text::PercentDecode("a+b"), "a+b");
}

TEST(StoredName, TakesTheLastComponentOfEitherSeparator) {
    EXPECT_EQ(web::StoredName("photo.jpg"), "photo.jpg");
    EXPECT_EQ(web::StoredName("C:\\Users\\me\\photo.jpg"), "photo.jpg");
    EXPECT_EQ(web::StoredName("../../etc/passwd"), "passwd");
    EXPECT_EQ(web::StoredName("dir/sub\\x.txt"), "x.txt");
    for (const char* refused : {"", ".", "..", "a/", "a\\", "dir/..", "x\\."}) {
        EXPECT_EQ(web::StoredName(refused), "") << refused;
    }
}

TEST(SlashBackslash, ConvertsBothWays) {
    EXPECT_EQ(UTILS::SlashBackslash("C:\\a\\b/c"), "C:/a/b/c");
    EXPECT_EQ(UTILS::SlashBackslash("C:/a/b", false), "C:\\a\\b");
}

TEST(Utf8, RecognisesWellFormedText) {
    EXPECT_TRUE(text::IsValidUtf8("plain 中文 😀"));
    EXPECT_FALSE(text::IsValidUtf8("\xff"));
    EXPECT_FALSE(text::IsValidUtf8("\xe4\xb8"));
    EXPECT_FALSE(text::IsValidUtf8("\xc0\xaf"));      // overlong "/"
    EXPECT_FALSE(text::IsValidUtf8("\xed\xa0\x80"));  // surrogate
}

}  // namespace
