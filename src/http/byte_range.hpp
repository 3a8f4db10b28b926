// The Range request header, for one range of bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace http {

struct RangeRequest {
    enum class Kind {
        kWhole,          // no usable Range header: send everything
        kRange,          // send bytes first..last
        kUnsatisfiable,  // answer 416
    };
    Kind kind = Kind::kWhole;
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// Interprets `header` for a file of `size` bytes. A syntactically invalid
// header is ignored; several ranges are not served.
RangeRequest ParseRange(std::string_view header, std::uint64_t size);

}  // namespace http
