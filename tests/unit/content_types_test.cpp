// Content types by extension.
#include <gtest/gtest.h>

#include <utility>

#include "web/content_types.hpp"

namespace {

TEST(ContentTypes, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPG", "image/jpeg"},
        {"notes.txt", "text/plain; charset=utf-8"},
        {"page.html", "text/html; charset=utf-8"},
        {"noextension", "application/octet-stream"},
        {".hidden", "application/octet-stream"},
        {"a.unknownext", "application/octet-stream"},
        // Compressed files are sent as stored, typed by their compression.
        {"data.csv.gz", "application/gzip"},
        {"ARCH.TAR.GZ", "application/gzip"},
        {"a.tgz", "application/gzip"},
        {"bundle.tar.br", "application/x-brotli"},
        {"x.tar.xz", "application/x-xz"},
        {"x.tar.bz2", "application/x-bzip2"},
        {"x.tar.zst", "application/zstd"},
    };
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(web::ContentInfoFor(name).type, type) << name;
    }
}

}  // namespace
