#include "util/separators.hpp"

namespace util {

std::string SlashBackslash(std::string_view text, bool toForward) {
    std::string result(text);
    const char from = toForward ? '\\' : '/';
    const char to = toForward ? '/' : '\\';
    for (char& c : result) {
        if (c == from) {
            c = to;
        }
    }
    return result;
}

}  // namespace util
