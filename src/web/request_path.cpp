#include "web/request_path.hpp"

#include <vector>

#include "platform/paths.hpp"

namespace web {

std::optional<std::string> NormaliseRequestPath(std::string_view requested) {
    if (!requested.empty() && requested.front() == '/') {
        return std::nullopt;
    }
    if (requested.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= requested.size()) {
        std::size_t end = requested.find('/', start);
        if (end == std::string_view::npos) {
            end = requested.size();
        }
        const std::string_view segment = requested.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            if (segments.empty()) {
                return std::nullopt;
            }
            segments.pop_back();
            continue;
        }
        if (!platform::IsSafePathSegment(segment)) {
            return std::nullopt;
        }
        segments.push_back(segment);
    }
    std::string normalised;
    for (const std::string_view segment : segments) {
        if (!normalised.empty()) {
            normalised += '/';
        }
        normalised += segment;
    }
    return normalised;
}

}  // namespace web
