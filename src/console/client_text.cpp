#include "console/client_text.hpp"

#include <cstdio>

#include "util/text.hpp"

namespace console {

namespace {

bool ShownAsEscape(std::uint32_t codePoint, Field field) {
    const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
    const bool quoting = field == Field::kQuoted && (codePoint == '"' || codePoint == '\\');
    return control || util::IsBidiControl(codePoint) || quoting;
}

// Printable ASCII is shown as it is, whatever the field but for a quoted
// field's quotes and backslashes.
bool PlainAscii(char ch, Field field) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7F && !(field == Field::kQuoted && (c == '"' || c == '\\'));
}

void AppendEscapedByte(std::string& out, unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    out += escaped;
}

}  // namespace

void AppendClientText(std::string& out, std::string_view text, Field field) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of plain ASCII, most of every line, go over in one piece.
        std::size_t run = i;
        while (run < text.size() && PlainAscii(text[run], field)) {
            ++run;
        }
        if (run > i) {
            out.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t len = util::Utf8Sequence(text, i, codePoint);
        if (len == 0 || ShownAsEscape(codePoint, field)) {
            const std::size_t bad = len == 0 ? 1 : len;
            for (std::size_t k = 0; k < bad; ++k) {
                AppendEscapedByte(out, static_cast<unsigned char>(text[i + k]));
            }
            i += bad;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
}

std::string ClientText(std::string_view text, Field field) {
    std::string out;
    out.reserve(text.size());
    AppendClientText(out, text, field);
    return out;
}

}  // namespace console
