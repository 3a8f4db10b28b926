// Content types by file extension.
#pragma once

#include <string>
#include <string_view>

namespace web {

struct ContentInfo {
    std::string type;      // with "; charset=utf-8" for text types
    std::string encoding;  // "gzip" or "br" for compressed names, else empty
};

// For "a.tar.gz": the type of ".tar" and the encoding gzip.
ContentInfo ContentInfoFor(std::string_view fileName);

}  // namespace web
