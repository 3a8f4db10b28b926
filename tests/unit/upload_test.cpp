// The name an upload is stored under.
#include <gtest/gtest.h>

#include "web/upload.hpp"

namespace {

TEST(StoredName, TakesTheLastComponentOfEitherSeparator) {
    EXPECT_EQ(web::StoredName("photo.jpg"), "photo.jpg");
    EXPECT_EQ(web::StoredName("C:\\Users\\me\\photo.jpg"), "photo.jpg");
    EXPECT_EQ(web::StoredName("../../etc/passwd"), "passwd");
    EXPECT_EQ(web::StoredName("dir/sub\\x.txt"), "x.txt");
    for (const char* refused : {"", ".", "..", "a/", "a\\", "dir/..", "x\\."}) {
        EXPECT_EQ(web::StoredName(refused), "") << refused;
    }
}

}  // namespace
