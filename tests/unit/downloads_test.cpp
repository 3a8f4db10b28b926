#include <gtest/gtest.h>

#include "http/byte_range.hpp"
#include "http/http_date.hpp"
#include "web/content_types.hpp"
#include "web/downloads.hpp"
#include "web/request_path.hpp"

namespace {

TEST(RequestPath, NormalisesOrRefuses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.txt", "a.txt"},
        {"sub/b.txt", "sub/b.txt"},
        {"sub//b.txt", "sub/b.txt"},
        {"sub/b.txt/", "sub/b.txt"},
        {"./sub/./b.txt", "sub/b.txt"},
        {"sub/../a.txt", "a.txt"},
        {"sub/x/../../a.txt", "a.txt"},
        {"sub/..", ""},
        {".", ""},
        {"", ""},
        {"..", std::nullopt},
        {"../a.txt", std::nullopt},
        {"sub/../../a.txt", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"...", "..."},
        {"a..b", "a..b"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(web::NormaliseRequestPath(input), expected) << input;
    }
}

TEST(ByteRange, Forms) {
    using K = http::RangeRequest::Kind;
    struct Case {
        const char* header;
        K kind;
        std::uint64_t first, last;
    };
    const Case cases[] = {
        {"bytes=0-99", K::kRange, 0, 99},
        {"bytes=100-", K::kRange, 100, 999},
        {"bytes=-100", K::kRange, 900, 999},
        {"bytes=-5000", K::kRange, 0, 999},
        {"bytes=990-5000", K::kRange, 990, 999},
        {"BYTES = 1-2", K::kWhole, 0, 0},
        {"bytes=1000-", K::kUnsatisfiable, 0, 0},
        {"bytes=99999999999999999999999-", K::kUnsatisfiable, 0, 0},
        {"bytes=-0", K::kUnsatisfiable, 0, 0},
        {"bytes=0-1,5-6", K::kUnsatisfiable, 0, 0},
        // Empty list elements count for nothing (RFC 9110 section 5.6.1).
        {"bytes=0-1,", K::kRange, 0, 1},
        {"bytes= , 2-3 ,, ", K::kRange, 2, 3},
        {"bytes=,", K::kWhole, 0, 0},
        {"bytes=5-1", K::kWhole, 0, 0},
        {"bytes=a-b", K::kWhole, 0, 0},
        {"items=0-1", K::kWhole, 0, 0},
        {"bytes=", K::kWhole, 0, 0},
    };
    for (const Case& c : cases) {
        const http::RangeRequest r = http::ParseRange(c.header, 1000);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        if (c.kind == K::kRange) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
    EXPECT_EQ(http::ParseRange("bytes=0-", 0).kind, K::kUnsatisfiable);
    const auto big = http::ParseRange("bytes=5000000000-", 6000000000ULL);
    EXPECT_EQ(big.first, 5000000000ULL);
    EXPECT_EQ(big.last, 5999999999ULL);
}

TEST(ContentTypes, ByExtension) {
    EXPECT_EQ(web::ContentInfoFor("photo.JPG").type, "image/jpeg");
    EXPECT_EQ(web::ContentInfoFor("notes.txt").type, "text/plain; charset=utf-8");
    EXPECT_EQ(web::ContentInfoFor("page.html").type, "text/html; charset=utf-8");
    EXPECT_EQ(web::ContentInfoFor("noextension").type, "application/octet-stream");
    EXPECT_EQ(web::ContentInfoFor(".hidden").type, "application/octet-stream");
    EXPECT_EQ(web::ContentInfoFor("a.unknownext").type, "application/octet-stream");
    // Compressed files are sent as stored, typed by their compression.
    EXPECT_EQ(web::ContentInfoFor("data.csv.gz").type, "application/gzip");
    EXPECT_EQ(web::ContentInfoFor("ARCH.TAR.GZ").type, "application/gzip");
    EXPECT_EQ(web::ContentInfoFor("a.tgz").type, "application/gzip");
    EXPECT_EQ(web::ContentInfoFor("bundle.tar.br").type, "application/x-brotli");
    EXPECT_EQ(web::ContentInfoFor("x.tar.xz").type, "application/x-xz");
    EXPECT_EQ(web::ContentInfoFor("x.tar.bz2").type, "application/x-bzip2");
    EXPECT_EQ(web::ContentInfoFor("x.tar.zst").type, "application/zstd");
}

TEST(ContentDisposition, NeverBreaksTheHeader) {
    EXPECT_EQ(web::InlineDisposition("a.txt"), "inline; filename=\"a.txt\"");
    // Dropping what is not ASCII keeps what it can of the name...
    EXPECT_EQ(web::InlineDisposition("报告 v2.pdf"),
              "inline; filename=\" v2.pdf\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A%20v2.pdf");
    // ...but where nothing of the stem would be left, or the name would be
    // hidden, the ASCII form is the encoded name, different for each name.
    EXPECT_EQ(web::InlineDisposition("空 格.txt"),
              "inline; filename=\"%E7%A9%BA%20%E6%A0%BC.txt\"; "
              "filename*=UTF-8''%E7%A9%BA%20%E6%A0%BC.txt");
    EXPECT_EQ(web::InlineDisposition("中文.tar.gz"),
              "inline; filename=\"%E4%B8%AD%E6%96%87.tar.gz\"; "
              "filename*=UTF-8''%E4%B8%AD%E6%96%87.tar.gz");
    EXPECT_EQ(web::InlineDisposition("😀"),
              "inline; filename=\"%F0%9F%98%80\"; filename*=UTF-8''%F0%9F%98%80");
    EXPECT_EQ(web::InlineDisposition(".配置"),
              "inline; filename=\".%E9%85%8D%E7%BD%AE\"; filename*=UTF-8''.%E9%85%8D%E7%BD%AE");
    const std::string hostile = web::InlineDisposition("a\"b\\c\r\nSet-Cookie: x=1.txt");
    EXPECT_EQ(hostile.find('\r'), std::string::npos);
    EXPECT_EQ(hostile.find('\n'), std::string::npos);
    EXPECT_EQ(hostile.rfind("inline; filename=\"a\\\"b\\\\cSet-Cookie: x=1.txt\"; filename*=", 0),
              0u)
        << hostile;
    EXPECT_NE(web::InlineDisposition("it's;x").find("filename*="), 0u);
}

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
    EXPECT_EQ(http::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        EXPECT_EQ(http::ParseHttpDate(form), std::optional<std::time_t>(784111777)) << form;
    }
    EXPECT_FALSE(http::ParseHttpDate("yesterday"));
}

}  // namespace
