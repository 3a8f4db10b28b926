#include <unistd.h>

#include <climits>
#include <string>

#include "platform/paths.hpp"

namespace platform {

const char* const kLineEnd = "\n";
const char kSeparator = '/';

bool IsSeparator(char c) {
    return c == '/';
}

std::string WorkingFolder() {
    std::string folder(PATH_MAX, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr) {
        return {};
    }
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    return folder;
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

bool SameLocation(std::string_view a, std::string_view b) {
    return a == b;
}

bool IsSafePathSegment(std::string_view) {
    return true;
}

}  // namespace platform
