#include "util/text_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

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
    std::ifstream in(platform::PathFromUtf8(path), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return content;
}

void WriteTextFile(const std::string& path, std::string_view text) {
    std::ofstream out(platform::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot open " + path);
    }
    const std::string bytes = ToDiskLineEnds(text);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write " + path);
    }
}

}  // namespace util
