// Confining a requested path to its folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/request_path.hpp"

namespace {

TEST(RequestPath, NormalisesOrRefuses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.txt", "a.txt"},
        {"sub/b.txt", "sub/b.txt"},
        {"sub//b.txt", "sub/b.txt"},
        {"sub/b.txt/", "sub/b.txt"},
        {"./sub/./b.txt", "sub/b.txt"},
        {"sub/../a.txt", "a.txt"},
        {"sub/x/../../a.txt", "a.txt"},
        {"sub/..", ""},
        {".", ""},
        {"", ""},
        {"..", std::nullopt},
        {"../a.txt", std::nullopt},
        {"sub/../../a.txt", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"...", "..."},
        {"a..b", "a..b"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(web::NormaliseRequestPath(input), expected) << input;
    }
}

}  // namespace
