// The Range header: a range it gives lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/byte_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::uint64_t fileSize = 0;
    std::memcpy(&fileSize, data, 8);
    fileSize >>= (data[0] & 63);  // small sizes as often as huge ones
    const std::string header(reinterpret_cast<const char*>(data + 8), size - 8);
    const http::RangeRequest range = http::ParseRange(header, fileSize);
    if (range.kind == http::RangeRequest::Kind::kRange) {
        if (range.first > range.last || range.last >= fileSize)
            std::abort();
    }
    return 0;
}
