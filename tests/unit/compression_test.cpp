#include <gtest/gtest.h>

#include <string>

#include "http/compression.hpp"

namespace {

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
