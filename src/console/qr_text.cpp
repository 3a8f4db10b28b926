#include "console/qr_text.hpp"

namespace console {

namespace {
constexpr int kQuietZone = 4;
// Black and bright white, as foreground (upper module) and background (lower).
constexpr const char* kForeground[] = {"\x1b[97m", "\x1b[30m"};
constexpr const char* kBackground[] = {"\x1b[107m", "\x1b[40m"};
constexpr const char* kUpperHalf = "\xe2\x96\x80";  // U+2580
}  // namespace

std::string QrText(const util::QrMatrix& matrix) {
    const int full = matrix.size + 2 * kQuietZone;
    auto dark = [&](int x, int y) {
        x -= kQuietZone;
        y -= kQuietZone;
        return x >= 0 && y >= 0 && x < matrix.size && y < matrix.size && matrix.modules[y][x];
    };
    std::string text;
    for (int y = 0; y < full; y += 2) {
        int lastTop = -1, lastBottom = -1;
        for (int x = 0; x < full; ++x) {
            const int top = dark(x, y) ? 1 : 0;
            const int bottom = (y + 1 < full && dark(x, y + 1)) ? 1 : 0;
            if (top != lastTop) {
                text += kForeground[top];
                lastTop = top;
            }
            if (bottom != lastBottom) {
                text += kBackground[bottom];
                lastBottom = bottom;
            }
            text += kUpperHalf;
        }
        text += "\x1b[0m\n";
    }
    return text;
}

}  // namespace console
