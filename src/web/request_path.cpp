#include "web/request_path.hpp"

#include <vector>

#include "platform/paths.hpp"
#include "util/text.hpp"

namespace web {

std::optional<std::string> NormaliseRequestPath(std::string_view requested) {
    if (!requested.empty() && requested.front() == '/') {
        return std::nullopt;
    }
    if (requested.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> segments;
    for (const std::string_view segment : util::Pieces(requested, '/')) {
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
