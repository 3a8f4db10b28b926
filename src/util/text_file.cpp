#include "util/text_file.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace util {

std::string ToDiskLineEnds(std::string_view text) {
    return platform::ToSystemLineEnds(text);
}

std::string NormaliseLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
    return platform::ReadWholeFile(path);
}

void WriteTextFile(const std::string& path, std::string_view text) {
    std::error_code ec;
    platform::WriteWholeFile(path, ToDiskLineEnds(text), ec);
    if (ec) {
        throw std::system_error(ec, "cannot write " + path);
    }
}

}  // namespace util
