// The head of an answer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/response_head.hpp"

namespace {

using http::Response;

TEST(ResponseHead, WritesLengthAndConnectionByVersion) {
    Response response = Response::Html("x");
    constexpr char kSmuggled[] = "a\r\nSet-\0Cookie: b";
    response.Set("X-Name", std::string_view(kSmuggled, sizeof kSmuggled - 1));
    const std::string head = http::ResponseHead(response, 11, true, 1, 784111777, "Z/1.2");
    EXPECT_EQ(head,
              "HTTP/1.1 200 OK\r\nServer: Z/1.2\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              "Content-Type: text/html; charset=utf-8\r\nX-Name: aSet-Cookie: b\r\n"
              "Content-Length: 1\r\n\r\n");
    Response notModified;
    notModified.status = http::Status::not_modified;
    const std::string old = http::ResponseHead(notModified, 10, true, 5, 0, "");
    EXPECT_EQ(old.find("Content-Length"), std::string::npos);
    EXPECT_NE(old.find("HTTP/1.0 304 Not Modified\r\n"), std::string::npos);
    EXPECT_NE(old.find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_NE(http::ResponseHead(response, 11, false, 1, 0, "").find("Connection: close\r\n"),
              std::string::npos);
}

}  // namespace
