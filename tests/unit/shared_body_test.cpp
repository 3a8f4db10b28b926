// A body many answers share: sent plain, or as one gzip stream of its
// pieces, deflated once, with an answer's own text in place of some.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "http/shared_body.hpp"

namespace {

std::string Gunzip(const std::string& packed) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    std::string out;
    char piece[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(piece, sizeof piece - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip trailer";
    inflateEnd(&stream);
    return out;
}

std::string Joined(const http::SharedBodyBytes& bytes) {
    std::string text;
    for (const std::string_view part : bytes.Parts()) {
        text += part;
    }
    EXPECT_EQ(text.size(), bytes.Size());
    return text;
}

TEST(SharedBody, SendsItsPiecesPlainOrAsOneGzipStreamWithAnAnswersOwn) {
    std::mt19937 random(18);
    std::string noise(3 << 20, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::string page;
    for (int i = 0; i < 100000; ++i) {
        page += "<li><a href=/files/dir" + std::to_string(i % 100) + "/f" + std::to_string(i) +
                ".txt>/f</a></li>\n";
    }
    // Empty, one piece, compressed in parallel pieces (from 256 KiB, also at odd
    // sizes around that), and input that does not shrink.
    for (const std::string& text :
         {std::string(), std::string("x"), page.substr(0, (1 << 18) - 1), page.substr(0, 1 << 18),
          page.substr(0, (3 << 17) + 7), page, noise}) {
        const http::SharedBody body({"<head>", "<preview/>", text}, nullptr);
        EXPECT_EQ(Joined(http::SharedBodyBytes(body, {}, false)), "<head><preview/>" + text);
        EXPECT_EQ(Gunzip(Joined(http::SharedBodyBytes(body, {}, true))), "<head><preview/>" + text)
            << text.size();
        const std::vector<std::pair<std::size_t, std::string>> own{{1, "<img src=x>"}};
        EXPECT_EQ(Gunzip(Joined(http::SharedBodyBytes(body, own, true))),
                  "<head><img src=x>" + text);
        EXPECT_EQ(Joined(http::SharedBodyBytes(body, own, false)), "<head><img src=x>" + text);
        const http::Deflated& deflated = body.DeflatedPiece(2);
        EXPECT_LE(deflated.bytes.capacity(), deflated.bytes.size() + 64)
            << "a body keeps only its bytes";
    }
    const http::SharedBody large({page}, nullptr);
    EXPECT_LT(http::SharedBodyBytes(large, {}, true).Size(), page.size() / 10);
}

// Exactly `n` bytes are taken from `budget`.
bool Takes(util::ByteBudget& budget, std::uint64_t n) {
    const auto now = std::chrono::steady_clock::now();
    return budget.WaitUntilAtMost(n, now) && (n == 0 || !budget.WaitUntilAtMost(n - 1, now));
}

TEST(SharedBody, HoldsItsBytesAndItsDeflatedTwinsInItsBudget) {
    auto budget = std::make_shared<util::ByteBudget>(1 << 30);
    {
        const http::SharedBody body({std::string(100000, 'a'), "b"}, budget);
        const std::uint64_t plain = body.HeldBytes();
        EXPECT_GE(plain, 100001u);
        EXPECT_TRUE(Takes(*budget, plain));
        body.DeflatedPiece(0);
        EXPECT_GT(body.HeldBytes(), plain) << "the deflated pieces count too";
        EXPECT_TRUE(Takes(*budget, body.HeldBytes()));
    }
    EXPECT_TRUE(Takes(*budget, 0)) << "given back when the last answer lets go";
}

}  // namespace
