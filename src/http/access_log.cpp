#include "http/access_log.hpp"

#include <chrono>
#include <cstdio>

#include "console/console.hpp"
#include "http/http_date.hpp"
#include "http/limits.hpp"
#include "http/transfer_view.hpp"
#include "platform/platform.hpp"
#include "util/text.hpp"

namespace http_server {

namespace {
constexpr std::size_t kMaxQueuedLines = 10000;

void AppendEscaped(std::string& out, unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    out += escaped;
}

// Request text as the console may show it: printable UTF-8 stays, while C0
// and C1 controls (a terminal reads U+009B as ESC [), DEL, quotes,
// backslashes and bytes that are no UTF-8 become \xNN.
std::string EscapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t len = text::Utf8Sequence(text, i, codePoint);
        const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
        if (len == 0 || control || codePoint == '"' || codePoint == '\\') {
            const std::size_t bad = len == 0 ? 1 : len;
            for (std::size_t k = 0; k < bad; ++k) {
                AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
            }
            i += bad;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}
}  // namespace

std::string FormatAccessLine(const AccessRecord& record) {
    const std::tm local = platform::LocalTime(record.when);
    const long offset = platform::UtcOffsetSeconds(record.when);
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", local.tm_mday,
                  MonthAbbreviation(local.tm_mon), local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    std::string line = record.client + " - - [" + date + "] \"" + EscapeForLog(record.method) +
                       " " + EscapeForLog(record.target) + " HTTP/" +
                       std::to_string(record.version / 10) + "." +
                       std::to_string(record.version % 10) + "\" " + std::to_string(record.status) +
                       " " + (record.bytes ? std::to_string(record.bytes) : std::string("-"));
    return line;
}

AccessLog::AccessLog(TransferBoard* board) : board_(board) {
    platform::StartDetachedThread([this] { Drain(); });
}

void AccessLog::Add(const AccessRecord& record) {
    std::string line = FormatAccessLine(record);
    line += '\n';
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.size() >= kMaxQueuedLines) {
            ++dropped_;
            return;
        }
        lines_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void AccessLog::AddText(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(std::move(text));
    }
    wake_.notify_one();
}

void AccessLog::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    wake_.notify_one();
    drained_.wait_for(lock, std::chrono::seconds(2),
                      [this] { return lines_.empty() && !writing_ && closed_; });
}

// Whole lines, at most about 64 KiB, and the count of dropped ones.
std::string AccessLog::TakeBatch() {
    std::string batch;
    while (!lines_.empty() && batch.size() < (1 << 16)) {
        batch += lines_.front();
        lines_.pop_front();
    }
    if (dropped_ > 0) {
        batch += "(" + std::to_string(dropped_) + " access-log lines dropped)\n";
        dropped_ = 0;
    }
    return batch;
}

// The one thread that writes log lines and draws transfers: it wakes for
// new lines, and a few times a second to redraw.
void AccessLog::Drain() {
    TransferView view(board_ && platform::StreamIsTerminal(platform::Stream::kOutput));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kRedrawInterval,
                       [this] { return !lines_.empty() || dropped_ > 0 || closing_; });
        const std::string batch = TakeBatch();
        const bool closing = closing_ && lines_.empty();
        writing_ = true;
        lock.unlock();
        std::string out;
        if (closing) {
            out = view.Close(batch);
        } else if (board_) {
            out = view.Compose(batch, board_->Take(), std::chrono::steady_clock::now());
        } else {
            out = batch;
        }
        if (!out.empty()) {
            // One write: a redraw reaches the console whole.
            console::Write(out);
        }
        lock.lock();
        writing_ = false;
        closed_ = closed_ || closing;
        if (lines_.empty()) {
            drained_.notify_all();
        }
        if (closed_) {
            // Nothing is drawn after the end: wait for lines only.
            wake_.wait(lock, [this] { return !lines_.empty(); });
        }
    }
}

}  // namespace http_server
