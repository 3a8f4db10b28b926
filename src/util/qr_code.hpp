// A small QR code encoder: byte mode, error correction level M, versions 1
// to 10, mask chosen by the standard's penalty rules. Text in, modules out.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace util {

struct QrMatrix {
    int version = 0;
    int size = 0;
    // modules[y][x], true for dark.
    std::vector<std::vector<bool>> modules;
};

// The symbol for `text`, or nullopt when it does not fit version 10.
std::optional<QrMatrix> EncodeQr(std::string_view text);

// The smallest version (1-10) at level M holding `bytes` bytes, or 0.
int QrVersionFor(std::size_t bytes);

}  // namespace util
