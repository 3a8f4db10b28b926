#include "http/request_line.hpp"

#include <cstring>
#include <string_view>

namespace http {

RequestLine PrepareRequestLine(boost::beast::flat_buffer& buffer) {
    // Empty lines go first, CR LF or a lone LF.
    const auto* start = static_cast<const char*>(buffer.data().data());
    std::size_t blank = 0;
    while (blank < buffer.size() && (start[blank] == '\r' || start[blank] == '\n')) {
        ++blank;
    }
    // A lone CR may still be followed by its LF: keep it for the next look.
    if (blank > 0 && blank == buffer.size() && start[blank - 1] == '\r') {
        --blank;
    }
    buffer.consume(blank);
    auto* data = static_cast<char*>(buffer.data().data());
    const std::string_view bytes(data, buffer.size());
    const std::size_t end = bytes.find('\n');
    if (bytes.empty() || end == std::string_view::npos) {
        return RequestLine::kIncomplete;
    }
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // HTTP-version = "HTTP/" DIGIT "." DIGIT, after the last space.
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) {
        return RequestLine::kReady;
    }
    const std::string_view version = line.substr(space + 1);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) ||
        version[6] != '.' || !digit(version[7])) {
        return RequestLine::kReady;
    }
    if (version[5] != '1') {
        return RequestLine::kVersionRefused;
    }
    if (version[7] > '1') {
        data[space + 1 + 7] = '1';
    }
    return RequestLine::kReady;
}

}  // namespace http
