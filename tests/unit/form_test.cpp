// Form fields of URL-encoded and multipart bodies.
#include <gtest/gtest.h>

#include <string>

#include "web/form.hpp"

namespace {

TEST(Forms, UrlEncodedFirstValue) {
    EXPECT_EQ(web::UrlEncodedField("a=1&data=%E4%BD%A0+%3Cb%3E&data=2", "data"), "你 <b>");
    EXPECT_EQ(web::UrlEncodedField("data=", "data"), "");
    EXPECT_EQ(web::UrlEncodedField("data", "data"), "");
    EXPECT_FALSE(web::UrlEncodedField("other=1", "data"));
    EXPECT_FALSE(web::UrlEncodedField("", "data"));
}

TEST(Forms, MultipartFieldSkipsFiles) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"data\"; filename=\"f\"\r\n\r\nfile\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\nline\nnext\r\n--b--\r\n";
    EXPECT_EQ(web::MultipartField(body, "b", "data"), "line\nnext");
}

}  // namespace
