// URL-encoded forms: a field encoded and put among others is read back.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/form.hpp"

namespace {
// Form encoding: everything but letters and digits as %XX, spaces as "+".
std::string FormEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)web::UrlEncodedField(input, "data");
    const std::string body = "a=1&data=" + FormEncode(input) + "&data=second";
    const auto value = web::UrlEncodedField(body, "data");
    if (!value || *value != input)
        std::abort();
    return 0;
}
