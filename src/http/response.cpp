#include "http/http_types.hpp"

#include <string_view>

namespace http {

namespace {

// Header text without the bytes that would end the line or the head early.
void AppendClean(std::string& out, std::string_view text) {
    while (!text.empty()) {
        const std::size_t bad = text.find_first_of(std::string_view("\r\n\0", 3));
        out.append(text.substr(0, bad));
        if (bad == std::string_view::npos) {
            return;
        }
        text.remove_prefix(bad + 1);
    }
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
        rest.remove_prefix(end + 2);
        if (line.size() >= name.size() + 2 && line.substr(0, name.size()) == name &&
            line.substr(name.size(), 2) == ": ") {
            return line.substr(name.size() + 2);
        }
    }
    return std::nullopt;
}

}  // namespace http
