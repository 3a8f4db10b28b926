// Content types by extension.
#include <gtest/gtest.h>

#include "web/content_types.hpp"

namespace {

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

}  // namespace
