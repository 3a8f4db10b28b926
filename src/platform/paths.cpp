// What both systems do alike with paths and text line ends, over the
// primitives of paths_posix.cpp and paths_windows.cpp.
#include "platform/paths.hpp"

namespace platform {

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !IsSeparator(path.back())) {
        path += kSeparator;
    }
    path += name;
    return path;
}

PathParts SplitPath(std::string_view path) {
    for (std::size_t at = path.size(); at > 0; --at) {
        if (IsSeparator(path[at - 1])) {
            // The root's own separator stays with the folder.
            return {path.substr(0, at == 1 ? 1 : at - 1), path.substr(at)};
        }
    }
    return {".", path};
}

std::string ToSystemLineEnds(std::string_view text) {
    const std::string_view lineEnd = kLineEnd;
    if (lineEnd == "\n") {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace platform
