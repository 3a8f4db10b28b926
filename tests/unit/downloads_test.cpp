// What a download adds to the file answer: the disposition.
#include <gtest/gtest.h>

#include <string>

#include "web/downloads.hpp"

namespace {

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

}  // namespace
