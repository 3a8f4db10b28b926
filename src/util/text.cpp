#include "util/text.hpp"

#include <cstdint>

namespace util {

void AppendHtmlEscaped(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

std::size_t HtmlEscapedSize(std::string_view value) {
    std::size_t size = value.size();
    for (char c : value) {
        switch (c) {
            case '&':
            case '"':
            case '\'':
                size += 4;
                break;
            case '<':
            case '>':
                size += 3;
                break;
            default:
                break;
        }
    }
    return size;
}

std::string HtmlEscape(std::string_view value) {
    std::string out;
    out.reserve(value.size() + value.size() / 8);
    AppendHtmlEscaped(out, value);
    return out;
}

namespace {

bool IsUnreserved(unsigned char c, bool keepSlash) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    if (keepSlash && c == '/') {
        return true;
    }
    static constexpr std::string_view kSafe = "-._~!$&'()*+,:;=@";
    return kSafe.find(static_cast<char>(c)) != std::string_view::npos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PercentEncode(std::string_view value, bool keepSlash) {
    std::string out;
    AppendPercentEncoded(out, value, keepSlash);
    return out;
}

void AppendPercentEncoded(std::string& out, std::string_view value, bool keepSlash) {
    if (keepSlash) {
        AppendPercentEncodedUnless(out, value,
                                   [](unsigned char c) { return IsUnreserved(c, true); });
    } else {
        AppendPercentEncodedUnless(out, value,
                                   [](unsigned char c) { return IsUnreserved(c, false); });
    }
}

std::string_view TrimBlanks(std::string_view value) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    return value;
}

std::vector<std::string_view> Pieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> ListItems(std::string_view list) {
    std::vector<std::string_view> items;
    for (const std::string_view piece : Pieces(list, ',')) {
        if (const std::string_view item = TrimBlanks(piece); !item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

std::string PercentEncodeUnless(std::string_view value, bool (*keep)(unsigned char)) {
    std::string out;
    AppendPercentEncodedUnless(out, value, keep);
    return out;
}

void AppendPercentEncodedUnless(std::string& out, std::string_view value,
                                bool (*keep)(unsigned char)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

std::string PercentDecode(std::string_view value, bool plusIsSpace) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '%' && i + 2 < value.size()) {
            int hi = HexValue(value[i + 1]);
            int lo = HexValue(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::size_t Utf8Sequence(std::string_view value, std::size_t at, std::uint32_t& codePoint) {
    const auto c = static_cast<unsigned char>(value[at]);
    if (c < 0x80) {
        codePoint = c;
        return 1;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (at + len > value.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(value[at + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    codePoint = cp;
    return len;
}

std::size_t CompleteUtf8Prefix(std::string_view value) {
    const std::size_t size = value.size();
    // Look back over at most three continuation bytes for a lead byte.
    for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(value[size - back]);
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t needed = (c & 0xE0) == 0xC0   ? 2
                                   : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0 ? 4
                                                        : 1;
        return needed > back ? size - back : size;
    }
    return size;
}

std::string StripEscapeSequences(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] != '\x1b') {
            out += value[i++];
            continue;
        }
        ++i;
        if (i < value.size() && value[i] == '[') {
            ++i;
            // Parameter and intermediate bytes, then one final byte (ECMA-48 5.4).
            while (i < value.size() && (value[i] < 0x40 || value[i] > 0x7E)) {
                ++i;
            }
        }
        ++i;
    }
    return out;
}

bool IsValidUtf8(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t len = Utf8Sequence(value, i, codePoint);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

bool IsBidiControl(std::uint32_t codePoint) {
    return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

bool IsFormatCharacter(std::uint32_t codePoint) {
    // The ranges of general category Cf in Unicode 15.
    static constexpr std::uint32_t kRanges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
        {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& range : kRanges) {
        if (codePoint >= range[0] && codePoint <= range[1]) {
            return true;
        }
    }
    return false;
}

bool HasFormatCharacter(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t len = Utf8Sequence(value, i, codePoint);
        if (len > 0 && IsFormatCharacter(codePoint)) {
            return true;
        }
        i += len == 0 ? 1 : len;
    }
    return false;
}

std::optional<std::uint64_t> DecimalNumber(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return UINT64_MAX;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string AsciiLower(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string AsciiUpper(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace util
