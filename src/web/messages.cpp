#include "web/messages.hpp"

#include <mutex>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"
#include "util/time_stamp.hpp"
#include "web/form.hpp"
#include "web/multipart.hpp"

namespace web {

std::string MessageRecord(const std::string& ip, const std::string& currentTime,
                          const std::string& text) {
    return currentTime + "  -->  " + ip + "  -->  " + util::ToDiskLineEnds(text) +
           platform::kLineEnd;
}

void SaveMessage(const std::string& path, const std::string& ip, const std::string& currentTime,
                 const std::string& text) {
    static std::mutex logMutex;
    const std::string record = MessageRecord(ip, currentTime, text);
    std::error_code ec;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        platform::AppendWhole(path, record, ec);
    }
    if (ec) {
        throw std::system_error(ec, "cannot append to " + path);
    }
}

}  // namespace web

namespace web {

namespace {

// A message body is held whole; past this size it is refused.
constexpr std::size_t kMaxMessageBody = 16 * 1024 * 1024;

}  // namespace

http::Response message(http::Request& request, const std::string& logPath) {
    std::string body;
    char buffer[16384];
    for (;;) {
        const std::size_t got = request.body->Read(buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (body.size() + got > kMaxMessageBody) {
            auto refused = http::ErrorResponse(http::Status::payload_too_large);
            refused.close = true;
            return refused;
        }
        body.append(buffer, got);
    }

    const std::string type = request.Header(http::Field::content_type);
    std::optional<std::string> data;
    try {
        if (const auto boundary = MultipartBoundary(type)) {
            data = MultipartField(body, *boundary, "data");
        } else if (util::AsciiLower(type.substr(0, type.find(';'))) ==
                   "application/x-www-form-urlencoded") {
            data = UrlEncodedField(body, "data");
        }
    } catch (const MultipartError&) {
        data.reset();
    }
    if (!data) {
        auto answer = http::Response::Html("<h3>消息未发送: 缺少文本字段 data</h3>");
        answer.status = http::Status::bad_request;
        return answer;
    }
    web::SaveMessage(logPath, request.clientAddress, util::GetTime(), *data);
    return http::Response::Html("<h3>消息已发送  -->  " + util::HtmlEscape(*data) + "</h3>");
}

}  // namespace web
