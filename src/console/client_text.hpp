// Text that a client chose (a request target, a file name, anything read
// from the network), made safe to show on the operator's console. Every
// console line that carries such text goes through this one escape.
#pragma once

#include <string>
#include <string_view>

namespace console {

// Printable UTF-8 stays as it is. C0 and C1 controls (a terminal reads
// U+009B as ESC "["), DEL, quotes, backslashes, the bidirectional controls
// (util::IsBidiControl, which would reorder what follows on the screen) and
// bytes that are no UTF-8 are shown
// as \xNN, one per byte: no client can forge a line, steer the terminal or
// disguise what it sent.
// Outside a quoted field (a line of its own, a Windows path in it) quotes
// and backslashes are left as they are.
enum class Field { kQuoted, kPlain };
void AppendClientText(std::string& out, std::string_view text, Field field = Field::kQuoted);
std::string ClientText(std::string_view text, Field field = Field::kQuoted);

}  // namespace console
