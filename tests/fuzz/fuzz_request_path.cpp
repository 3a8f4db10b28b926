// The requested-path normaliser: whatever the input, an accepted path stays
// inside its folder and is already in normal form.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/text.hpp"
#include "web/request_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string decoded = util::PercentDecode(raw);
    const auto normalised = web::NormaliseRequestPath(decoded);
    if (!normalised) {
        return 0;
    }
    const std::string& path = *normalised;
    if (!path.empty() && (path.front() == '/' || path.back() == '/'))
        std::abort();
    if (path.find("//") != std::string::npos || path.find('\0') != std::string::npos)
        std::abort();
    // No segment may be "." or "..": the path cannot climb out.
    std::size_t start = 0;
    while (start <= path.size() && !path.empty()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            std::abort();
        start = end + 1;
    }
    // Normalising again changes nothing.
    const auto again = web::NormaliseRequestPath(path);
    if (!again || *again != path)
        std::abort();
    return 0;
}
