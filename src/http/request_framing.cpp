#include "http/request_framing.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace http {

namespace {

using Refusal = std::optional<Status>;

std::string_view View(boost::beast::string_view value) {
    return {value.data(), value.size()};
}

// The comma-separated items of every line of `field`, blanks trimmed and
// empty items dropped (RFC 9110 section 5.6.1).
std::vector<std::string> FieldItems(const http::Fields& headers, http::Field field) {
    std::vector<std::string> items;
    for (auto it = headers.find(field); it != headers.end() && it->name() == field; ++it) {
        for (const std::string_view item : util::ListItems(View(it->value()))) {
            items.emplace_back(item);
        }
    }
    return items;
}

// RFC 9112 section 6.3: with Transfer-Encoding the body's length is known
// only when chunked is the final coding, applied once; Content-Length beside
// it is a smuggling attempt. We decode no other coding: 501 (section 6.1).
// An HTTP/1.0 message with Transfer-Encoding has faulty framing (section 6.1).
Refusal TransferEncodingProblem(const http::Fields& headers, unsigned version) {
    if (headers.count(http::Field::transfer_encoding) == 0) {
        return std::nullopt;
    }
    const std::vector<std::string> codings = FieldItems(headers, http::Field::transfer_encoding);
    if (version < 11 || codings.empty() || util::AsciiLower(codings.back()) != "chunked" ||
        headers.count(http::Field::content_length) > 0) {
        return http::Status::bad_request;
    }
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (util::AsciiLower(codings[i]) == "chunked") {
            return http::Status::bad_request;
        }
    }
    if (codings.size() > 1) {
        return http::Status::not_implemented;
    }
    return std::nullopt;
}

// RFC 9112 section 6.3 and RFC 9110 section 8.6: Content-Length is one
// decimal number; a list of the same number counts as it, differing values
// or anything else make the length unknowable.
Refusal ContentLengthProblem(const http::Fields& headers) {
    const std::vector<std::string> values = FieldItems(headers, http::Field::content_length);
    if (values.empty() && headers.count(http::Field::content_length) > 0) {
        return http::Status::bad_request;
    }
    for (const std::string& value : values) {
        if (value.find_first_not_of("0123456789") != std::string::npos || value != values.front()) {
            return http::Status::bad_request;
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
Refusal HostProblem(const http::Fields& headers, unsigned version) {
    const std::size_t count = headers.count(http::Field::host);
    if (count > 1 || (count == 0 && version >= 11)) {
        return http::Status::bad_request;
    }
    if (count == 1 && !IsHostValue(View(headers.find(http::Field::host)->value()))) {
        return http::Status::bad_request;
    }
    return std::nullopt;
}

}  // namespace

Refusal FramingProblem(const http::Fields& headers, unsigned version) {
    if (auto problem = TransferEncodingProblem(headers, version)) {
        return problem;
    }
    if (auto problem = ContentLengthProblem(headers)) {
        return problem;
    }
    return HostProblem(headers, version);
}

}  // namespace http
