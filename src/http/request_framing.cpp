#include "http/request_framing.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace http_server {

namespace {

namespace http = boost::beast::http;
using Status = std::optional<http::status>;

std::string_view View(boost::beast::string_view value) {
    return {value.data(), value.size()};
}

// The comma-separated items of every line of `field`, blanks trimmed and
// empty items dropped (RFC 9110 section 5.6.1).
std::vector<std::string> ListItems(const http::fields& headers, http::field field) {
    std::vector<std::string> items;
    for (auto it = headers.find(field); it != headers.end() && it->name() == field; ++it) {
        const std::string_view value = View(it->value());
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t end = value.find(',', start);
            if (end == std::string_view::npos) {
                end = value.size();
            }
            const std::string_view item = text::TrimBlanks(value.substr(start, end - start));
            if (!item.empty()) {
                items.emplace_back(item);
            }
            start = end + 1;
        }
    }
    return items;
}

// RFC 9112 section 6.3: with Transfer-Encoding the body's length is known
// only when chunked is the final coding, applied once; Content-Length beside
// it is a smuggling attempt. We decode no other coding: 501 (section 6.1).
// An HTTP/1.0 message with Transfer-Encoding has faulty framing (section 6.1).
Status TransferEncodingProblem(const http::fields& headers, unsigned version) {
    if (headers.count(http::field::transfer_encoding) == 0) {
        return std::nullopt;
    }
    const std::vector<std::string> codings = ListItems(headers, http::field::transfer_encoding);
    if (version < 11 || codings.empty() || text::AsciiLower(codings.back()) != "chunked" ||
        headers.count(http::field::content_length) > 0) {
        return http::status::bad_request;
    }
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (text::AsciiLower(codings[i]) == "chunked") {
            return http::status::bad_request;
        }
    }
    if (codings.size() > 1) {
        return http::status::not_implemented;
    }
    return std::nullopt;
}

// RFC 9112 section 6.3 and RFC 9110 section 8.6: Content-Length is one
// decimal number; a list of the same number counts as it, differing values
// or anything else make the length unknowable.
Status ContentLengthProblem(const http::fields& headers) {
    const std::vector<std::string> values = ListItems(headers, http::field::content_length);
    if (values.empty() && headers.count(http::field::content_length) > 0) {
        return http::status::bad_request;
    }
    for (const std::string& value : values) {
        if (value.find_first_not_of("0123456789") != std::string::npos || value != values.front()) {
            return http::status::bad_request;
        }
    }
    return std::nullopt;
}

// The characters of uri-host [":" port] (RFC 3986 section 3.2): unreserved,
// percent-encoded, sub-delims, and ":" "[" "]" of an IP literal and port.
bool IsHostValue(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum =
            (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && std::string_view("-._~%!$&'()*+,;=:[]").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// RFC 9112 section 3.2: an HTTP/1.1 request without Host, any request with
// more than one, or one with an invalid value gets 400.
Status HostProblem(const http::fields& headers, unsigned version) {
    const std::size_t count = headers.count(http::field::host);
    if (count > 1 || (count == 0 && version >= 11)) {
        return http::status::bad_request;
    }
    if (count == 1 && !IsHostValue(View(headers.find(http::field::host)->value()))) {
        return http::status::bad_request;
    }
    return std::nullopt;
}

}  // namespace

Status FramingProblem(const http::fields& headers, unsigned version) {
    if (auto problem = TransferEncodingProblem(headers, version)) {
        return problem;
    }
    if (auto problem = ContentLengthProblem(headers)) {
        return problem;
    }
    return HostProblem(headers, version);
}

}  // namespace http_server
