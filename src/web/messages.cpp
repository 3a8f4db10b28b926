#include "web/messages.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "util/byte_budget.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"
#include "util/time_stamp.hpp"
#include "web/form.hpp"
#include "web/multipart.hpp"

namespace web {

std::string MessageLogPath(const std::string& staticDirectory) {
    return staticDirectory + "/message.txt";
}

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
        platform::AppendRecord(path, record, ec);
    }
    if (ec) {
        throw std::runtime_error("无法写入消息记录 " + path + ": " + platform::ErrorText(ec));
    }
}

namespace {

// A message body is held whole; past this size it is refused.
constexpr std::uint64_t kMaxMessageBody = 16 * 1024 * 1024;
// What all messages together may hold at once, from the body to the answer
// still being sent: eight of the largest bodies. One of the largest needs
// up to six times its size while it is answered (its text, and an answer
// that escapes every character), so every message can be taken. A message
// waits this long for room, then gets 503.
constexpr std::uint64_t kMessagesBudget = 8 * kMaxMessageBody;
constexpr std::chrono::seconds kBudgetWait{10};
// A body of unknown length (chunked) takes its room in steps of this size.
constexpr std::uint64_t kBudgetStep = 1024 * 1024;
// The fixed parts of a record and an answer, and then some.
constexpr std::uint64_t kMessageOverhead = 256;

util::ByteBudget& MessagesBudget() {
    static util::ByteBudget budget(kMessagesBudget);
    return budget;
}

// The Content-Length of the request; the framing checks let only a decimal
// number through. Values past 64 bits saturate.
std::optional<std::uint64_t> DeclaredLength(const http::Request& request) {
    if (!request.HasHeader(http::Field::content_length)) {
        return std::nullopt;
    }
    return util::DecimalNumber(util::TrimBlanks(request.Header(http::Field::content_length)));
}

// Reads the whole body into `body`, its room taken from the budget first;
// an answer instead when it is too large or no room was free in time.
std::optional<http::Response> ReadBody(http::Request& request, util::BudgetShare& share,
                                       std::chrono::steady_clock::time_point deadline,
                                       std::string& body) {
    const auto declared = DeclaredLength(request);
    // Refused before anything is read, so no 100 Continue asks for it
    // (RFC 9110 section 15.5.14).
    if (declared && *declared > kMaxMessageBody) {
        return http::Refusal(http::Status::payload_too_large);
    }
    // Room for the body, and for its text and the record or answer after
    // it (about the body's size each, in text without much to escape),
    // taken at once: a message that waits for room holds none, so messages
    // waiting for each other cannot stall until the deadline.
    auto makeRoom = [&](std::uint64_t size) {
        if (!share.GrowTo(2 * size + kMessageOverhead, deadline)) {
            return false;
        }
        body.reserve(static_cast<std::size_t>(size));
        return true;
    };
    if (declared && !makeRoom(*declared)) {
        return http::Busy(http::kRetryLater);
    }
    char buffer[16384];
    while (const std::size_t got = request.body->Read(buffer, sizeof buffer)) {
        const std::uint64_t size = body.size() + got;
        if (size > kMaxMessageBody) {
            return http::Refusal(http::Status::payload_too_large);
        }
        if (size > body.capacity() &&
            !makeRoom(
                std::min(kMaxMessageBody, (size + kBudgetStep - 1) / kBudgetStep * kBudgetStep))) {
            return http::Busy(http::kRetryLater);
        }
        body.append(buffer, got);
    }
    return std::nullopt;
}

// The field "data" of a URL-encoded or multipart body.
std::optional<std::string> DataField(const http::Request& request, const std::string& body) {
    const std::string type = request.Header(http::Field::content_type);
    try {
        if (const auto boundary = MultipartBoundary(type)) {
            return MultipartField(body, *boundary, "data");
        }
        if (util::AsciiLower(type.substr(0, type.find(';'))) ==
            "application/x-www-form-urlencoded") {
            return UrlEncodedField(body, "data");
        }
    } catch (const MultipartError&) {
    }
    return std::nullopt;
}

}  // namespace

http::Response message(http::Request& request, const std::string& logPath) {
    // Held until the answer has been sent: the answer is part of what a
    // message costs.
    auto share = std::make_shared<util::BudgetShare>(MessagesBudget());
    const auto deadline = std::chrono::steady_clock::now() + kBudgetWait;
    std::optional<std::string> data;
    {
        std::string body;
        if (auto refused = ReadBody(request, *share, deadline, body)) {
            return std::move(*refused);
        }
        data = DataField(request, body);
    }
    if (!data) {
        auto answer = http::Response::Html("<h3>消息未发送: 缺少文本字段 data</h3>");
        answer.status = http::Status::bad_request;
        return answer;
    }
    // Room for the record beside the text, and later for the answer beside
    // it, is taken before anything is written: a 503 logs nothing.
    const std::string head = "<h3>消息已发送  -->  ";
    const std::uint64_t answerSize = util::HtmlEscapedSize(*data) + kMessageOverhead;
    const std::uint64_t recordSize = data->size() + kMessageOverhead;
    if (!share->GrowTo(data->size() + std::max(answerSize, recordSize), deadline)) {
        return http::Busy(http::kRetryLater);
    }
    web::SaveMessage(logPath, request.clientAddress, util::GetTime(), *data);
    http::Response answer = http::Response::Html(head + util::HtmlEscape(*data) + "</h3>");
    answer.holds = std::move(share);
    return answer;
}

}  // namespace web
