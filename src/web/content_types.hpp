// Content types by file extension.
#pragma once

#include <string>
#include <string_view>

namespace web {

struct ContentInfo {
    std::string type;  // with "; charset=utf-8" for text types
};

// The type of the name's last extension. A compressed file ("a.tar.gz") is
// sent as the bytes it holds, so it gets the type of its compression
// ("application/gzip") and no content encoding: a declared encoding would
// make browsers and clients unpack it and save the unpacked bytes under the
// compressed name.
ContentInfo ContentInfoFor(std::string_view fileName);

}  // namespace web
