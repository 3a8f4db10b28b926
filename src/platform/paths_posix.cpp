#include <climits>

#include "platform/paths.hpp"

namespace platform {

const char* const kLineEnd = "\n";
const char kSeparator = '/';

bool IsSeparator(char c) {
    return c == '/';
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.string();
}

bool IsPlainEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool SameEntryName(std::string_view a, std::string_view b) {
    return a == b;
}

bool IsSafePathSegment(std::string_view) {
    return true;
}

}  // namespace platform
