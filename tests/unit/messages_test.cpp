#include <gtest/gtest.h>

#include <string>

#include "http/http_types.hpp"
#include "platform/paths.hpp"
#include "scratch_folder.hpp"
#include "string_body.hpp"
#include "web/messages.hpp"

namespace {

TEST(MessageRecord, ExactBytes) {
    const std::string end = platform::kLineEnd;
    const std::string stamp = "2026-12-24 09:05:07:005";
    EXPECT_EQ(web::MessageRecord("10.0.0.2", stamp, ""), stamp + "  -->  10.0.0.2  -->  " + end);
    EXPECT_EQ(web::MessageRecord("1.2.3.4", stamp, "<b>x</b>"),
              stamp + "  -->  1.2.3.4  -->  <b>x</b>" + end);
    EXPECT_EQ(web::MessageRecord("1.2.3.4", stamp, "你好"),
              stamp + "  -->  1.2.3.4  -->  你好" + end);
    EXPECT_EQ(web::MessageRecord("1.2.3.4", stamp, "a\nb\r\nc\r"),
              stamp + "  -->  1.2.3.4  -->  a" + end + "b\r" + end + "c\r" + end);
}

TEST(Message, IsLoggedOnceOrRefusedWithoutATrace) {
    const testing_support::ScratchFolder save("messages");
    const std::string log = (save / "message.txt").string();
    http::Fields headers;
    auto Message = [&](const std::string& contentType, std::string body) {
        headers.set(http::Field::content_type, contentType);
        testing_support::StringBody reader(std::move(body), 65536);
        http::Request request;
        request.method = http::Verb::post;
        request.headers = &headers;
        request.body = &reader;
        request.clientAddress = "127.0.0.9";
        return web::message(request, log);
    };
    const http::Response sent = Message("application/x-www-form-urlencoded", "data=%3Cb%3E+x");
    EXPECT_EQ(sent.status, http::Status::ok);
    EXPECT_EQ(sent.body, "<h3>消息已发送  -->  &lt;b&gt; x</h3>");
    const std::string after = testing_support::ReadFile(log);
    EXPECT_NE(after.find("  -->  127.0.0.9  -->  <b> x"), std::string::npos) << after;

    const http::Response missing = Message("application/x-www-form-urlencoded", "other=1");
    EXPECT_EQ(missing.status, http::Status::bad_request);
    EXPECT_EQ(missing.body, "<h3>消息未发送: 缺少文本字段 data</h3>");
    const http::Response unknownType = Message("text/plain", "data=1");
    EXPECT_EQ(unknownType.status, http::Status::bad_request);

    const http::Response tooLarge =
        Message("application/x-www-form-urlencoded", "data=" + std::string(16 * 1024 * 1024, 'x'));
    EXPECT_EQ(tooLarge.status, http::Status::payload_too_large);
    EXPECT_TRUE(tooLarge.close);
    EXPECT_EQ(testing_support::ReadFile(log), after)
        << "refused messages must leave the log as it was";
}

}  // namespace
