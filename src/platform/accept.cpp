// What both systems do alike with the connections they take.
#include <cstdint>
#include <string>

#include "platform/accept.hpp"

namespace platform {

std::string DottedQuad(const void* address) {
    const auto* octets = static_cast<const std::uint8_t*>(address);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(octets[i]);
    }
    return text;
}

}  // namespace platform
