// The Range header, for one range of bytes.
#include <gtest/gtest.h>

#include <cstdint>

#include "http/byte_range.hpp"

namespace {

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

}  // namespace
