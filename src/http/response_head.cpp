#include "http/response_head.hpp"

#include <type_traits>

#include "http/http_date.hpp"

namespace http {

namespace {

// The Date value changes once a second; each connection thread keeps the
// last one it formatted.
std::string_view FormattedDateHeader(std::time_t now) {
    static_assert(std::is_trivially_destructible_v<HttpDateCache>);
    thread_local HttpDateCache date;
    return HttpDate(now, date);
}

}  // namespace

std::string ResponseHead(const Response& response, unsigned version, bool keepAlive,
                         std::uint64_t contentLength, std::time_t now, std::string_view product) {
    const auto status = static_cast<unsigned>(response.status);
    std::string head;
    head.reserve(512);
    head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    const auto reason = beast::http::obsolete_reason(response.status);
    head.append(reason.data(), reason.size());
    head += "\r\n";
    if (!product.empty()) {
        head += "Server: ";
        head += product;
        head += "\r\n";
    }
    head += "Date: ";
    head += FormattedDateHeader(now);
    head += "\r\n";
    head += response.fields;
    // RFC 9110 section 8.6: no Content-Length on 1xx, 204 and 304 answers.
    if (status >= 200 && status != 204 && status != 304) {
        head += "Content-Length: ";
        head += std::to_string(contentLength);
        head += "\r\n";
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

}  // namespace http
