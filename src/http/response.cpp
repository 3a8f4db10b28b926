// The header lines of an answer, kept as the head will carry them.
#include "http/http_types.hpp"

#include <string_view>

namespace http {

namespace {

// Header text without the bytes that would end the line or the head early.
// (A plain loop: find_first_of with a set calls memchr for every byte.)
void AppendClean(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || c == '\0') {
            out.append(text.substr(start, i - start));
            start = i + 1;
        }
    }
    out.append(text.substr(start));
}

}  // namespace

void Response::Set(std::string_view name, std::string_view value) {
    if (fields.empty()) {
        // A file's answer has six lines of about 200 bytes in all.
        fields.reserve(256);
    }
    AppendClean(fields, name);
    fields += ": ";
    AppendClean(fields, value);
    fields += "\r\n";
}

std::optional<std::string_view> Response::FieldValue(std::string_view name) const {
    std::string_view rest = fields;
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (line.size() >= name.size() + 2 && line.substr(0, name.size()) == name &&
            line.substr(name.size(), 2) == ": ") {
            return line.substr(name.size() + 2);
        }
    }
    return std::nullopt;
}

}  // namespace http
