// Text helpers for pages and URLs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// "&", "<", ">", '"' and "'" as entities; everything else unchanged.
std::string HtmlEscape(std::string_view value);
void AppendHtmlEscaped(std::string& out, std::string_view value);
// The length of HtmlEscape(value), without making it.
std::size_t HtmlEscapedSize(std::string_view value);

// Percent-encodes every byte except ASCII letters, digits and the characters
// "-._~!$&'()*+,:;=@" (and "/" when `keepSlash`), with upper-case hex digits.
std::string PercentEncode(std::string_view value, bool keepSlash);
void AppendPercentEncoded(std::string& out, std::string_view value, bool keepSlash);

// Decodes "%XX" sequences; malformed sequences are kept as they are. With
// `plusIsSpace` (form bodies) "+" stands for a space.
std::string PercentDecode(std::string_view value, bool plusIsSpace = false);

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), its code
// point in `codePoint`; 0 when the bytes there are no such sequence.
std::size_t Utf8Sequence(std::string_view value, std::size_t at, std::uint32_t& codePoint);

// The length of the longest start of `value` that does not end inside a
// UTF-8 character: an incomplete but so far well-formed sequence at the end
// (at most three bytes) is left over for the next piece of text.
std::size_t CompleteUtf8Prefix(std::string_view value);

// `value` without its ANSI escape sequences (ESC "[" parameters and a final
// byte, or ESC and one byte).
std::string StripEscapeSequences(std::string_view value);

// Unicode's bidirectional controls (U+061C, U+200E-U+200F, U+202A-U+202E,
// U+2066-U+2069): they reorder the text around them as it is shown.
bool IsBidiControl(std::uint32_t codePoint);
// Unicode's format characters (general category Cf, the bidirectional
// controls among them): invisible, or changing how the text around them is
// shown, so that two names that look alike are different names.
bool IsFormatCharacter(std::uint32_t codePoint);
// True when the UTF-8 `value` holds a format character; ill-formed bytes
// are passed over.
bool HasFormatCharacter(std::string_view value);

// True when `value` is well-formed UTF-8.
bool IsValidUtf8(std::string_view value);

// The value of `digits`, made of ASCII digits only; nullopt when it is
// empty or holds anything else. A value past 64 bits gives UINT64_MAX.
std::optional<std::uint64_t> DecimalNumber(std::string_view digits);

// `value` without the spaces, tabs and line ends around it.
std::string_view TrimBlanks(std::string_view value);

// The pieces of `text` between each `separator`, empty ones included: one
// piece for a text without a separator.
std::vector<std::string_view> Pieces(std::string_view text, char separator);

// The items of a comma-separated list such as a header value (RFC 9110
// section 5.6.1): blanks around each trimmed, empty items dropped.
std::vector<std::string_view> ListItems(std::string_view list);

// Percent-encodes, with upper-case hex digits, every byte for which
// `keep` is false.
std::string PercentEncodeUnless(std::string_view value, bool (*keep)(unsigned char));
void AppendPercentEncodedUnless(std::string& out, std::string_view value,
                                bool (*keep)(unsigned char));

// Lower-cases (upper-cases) ASCII letters; other bytes stay as they are.
std::string AsciiLower(std::string_view value);
std::string AsciiUpper(std::string_view value);

}  // namespace util
