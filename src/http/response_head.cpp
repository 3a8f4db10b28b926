#include "http/response_head.hpp"

#include "http/http_date.hpp"

namespace http_server {

std::string CleanHeaderValue(std::string_view value) {
    std::string clean;
    clean.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') {
            clean += c;
        }
    }
    return clean;
}

std::string ResponseHead(const Response& response, unsigned version, bool keepAlive,
                         std::uint64_t contentLength, std::time_t now, std::string_view product) {
    const auto status = static_cast<unsigned>(response.status);
    std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += std::string(http::obsolete_reason(response.status));
    head += "\r\n";
    if (!product.empty()) {
        head += "Server: ";
        head += product;
        head += "\r\n";
    }
    head += "Date: ";
    head += HttpDate(now);
    head += "\r\n";
    for (const auto& [name, value] : response.headers) {
        head += CleanHeaderValue(name);
        head += ": ";
        head += CleanHeaderValue(value);
        head += "\r\n";
    }
    // RFC 9110 section 8.6: no Content-Length on 1xx, 204 and 304 answers.
    if (status >= 200 && status != 204 && status != 304) {
        head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    }
    // RFC 9112 section 9.3: HTTP/1.1 persists unless told otherwise, and
    // HTTP/1.0 only when told so.
    if (!keepAlive) {
        head += "Connection: close\r\n";
    } else if (version == 10) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
}

}  // namespace http_server
