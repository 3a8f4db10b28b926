#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "http/compression.hpp"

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

TEST(Gzip, RoundTripsSmallAndLargeTexts) {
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
        const std::string packed = http::Gzip(text);
        EXPECT_EQ(Gunzip(packed), text) << text.size();
        EXPECT_LE(packed.capacity(), packed.size() + 64) << "an answer keeps only its bytes";
    }
    EXPECT_LT(http::Gzip(page).size(), page.size() / 10);
}

TEST(AcceptsGzip, ReadsCodingsAndQualities) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"gzip", true},
        {"GZIP", true},
        {"x-gzip", true},
        {"deflate, gzip;q=0.8", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"*", true},
        {"*;q=0", false},
        {"*, gzip;q=0", false},
        {"gzip;q=0.5, *;q=0", true},
        {"br, deflate", false},
        {"identity", false},
        {"gzipped", false},
    };
    for (const auto& [header, accepted] : cases) {
        EXPECT_EQ(http::AcceptsGzip(header), accepted) << header;
    }
}

}  // namespace
