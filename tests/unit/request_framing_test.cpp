#include <gtest/gtest.h>

#include "http/request_framing.hpp"

namespace {

struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> headers;
    unsigned version;
    std::optional<http::Status> expected;
};

TEST(RequestFraming, RefusesBodiesOfUnknowableLengthAndBadHosts) {
    const auto ok = std::nullopt;
    const auto bad = http::Status::bad_request;
    const auto unknown = http::Status::not_implemented;
    const std::vector<Case> cases = {
        {"plain GET", {{"Host", "pc:8001"}}, 11, ok},
        {"HTTP/1.0 without Host", {}, 10, ok},
        {"empty Host", {{"Host", ""}}, 11, ok},
        {"IPv6 literal", {{"Host", "[::1]:8001"}}, 11, ok},
        {"chunked", {{"Host", "x"}, {"Transfer-Encoding", "chunked"}}, 11, ok},
        {"chunked, any case", {{"Host", "x"}, {"Transfer-Encoding", "Chunked"}}, 11, ok},
        {"length", {{"Host", "x"}, {"Content-Length", "42"}}, 11, ok},
        {"the same length twice", {{"Host", "x"}, {"Content-Length", "42, 42"}}, 11, ok},
        {"the same length on two lines",
         {{"Host", "x"}, {"Content-Length", "7"}, {"Content-Length", "7"}},
         11,
         ok},

        {"no Host", {}, 11, bad},
        {"two Hosts", {{"Host", "a"}, {"Host", "b"}}, 11, bad},
        {"two Hosts in HTTP/1.0", {{"Host", "a"}, {"Host", "a"}}, 10, bad},
        {"Host with a path", {{"Host", "a/b"}}, 11, bad},
        {"Host with a blank", {{"Host", "a b"}}, 11, bad},
        {"Host with user info", {{"Host", "u@a"}}, 11, bad},

        {"xchunked", {{"Host", "x"}, {"Transfer-Encoding", "xchunked"}}, 11, bad},
        {"gzip alone", {{"Host", "x"}, {"Transfer-Encoding", "gzip"}}, 11, bad},
        {"identity", {{"Host", "x"}, {"Transfer-Encoding", "identity"}}, 11, bad},
        {"chunked not last", {{"Host", "x"}, {"Transfer-Encoding", "chunked, identity"}}, 11, bad},
        {"chunked twice", {{"Host", "x"}, {"Transfer-Encoding", "chunked, chunked"}}, 11, bad},
        {"chunked twice on two lines",
         {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         11,
         bad},
        {"empty coding", {{"Host", "x"}, {"Transfer-Encoding", ""}}, 11, bad},
        {"coding and length",
         {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}},
         11,
         bad},
        {"coding in HTTP/1.0", {{"Transfer-Encoding", "chunked"}}, 10, bad},
        {"a coding we do not decode",
         {{"Host", "x"}, {"Transfer-Encoding", "gzip, chunked"}},
         11,
         unknown},

        {"differing lengths", {{"Host", "x"}, {"Content-Length", "1, 2"}}, 11, bad},
        {"differing lengths on two lines",
         {{"Host", "x"}, {"Content-Length", "1"}, {"Content-Length", "2"}},
         11,
         bad},
        {"signed length", {{"Host", "x"}, {"Content-Length", "+5"}}, 11, bad},
        {"hex length", {{"Host", "x"}, {"Content-Length", "0x5"}}, 11, bad},
        {"empty length", {{"Host", "x"}, {"Content-Length", ""}}, 11, bad},
        {"length with a blank inside", {{"Host", "x"}, {"Content-Length", "4 2"}}, 11, bad},
    };
    for (const Case& c : cases) {
        http::Fields headers;
        for (const auto& [name, value] : c.headers) {
            headers.insert(name, value);
        }
        EXPECT_EQ(http::FramingProblem(headers, c.version), c.expected) << c.what;
    }
}

}  // namespace
