// The Range header: a range it gives lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "web/byte_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::uint64_t file_size = 0;
    std::memcpy(&file_size, data, 8);
    file_size >>= (data[0] & 63);  // small sizes as often as huge ones
    const std::string header(reinterpret_cast<const char*>(data + 8), size - 8);
    const web::RangeRequest range = web::ParseRange(header, file_size);
    if (range.kind == web::RangeRequest::Kind::kRange) {
        if (range.first > range.last || range.last >= file_size)
            std::abort();
    }
    return 0;
}
