#include "http/access_log.hpp"

#include <chrono>
#include <cstdio>
#include <utility>

#include "console/client_text.hpp"
#include "console/console.hpp"
#include "http/http_date.hpp"
#include "http/limits.hpp"
#include "http/transfer_view.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"
#include "util/text.hpp"

namespace http {

namespace {
constexpr std::size_t kMaxQueuedLines = 10000;
}  // namespace

namespace {

// "24/Dec/2026:09:05:07 +0800", appended.
void AppendLogDate(std::string& out, std::time_t when) {
    // Formatted anew for each line: a per-thread cache of the second was
    // measured here to triple the 99th percentile of small requests.
    const std::tm local = platform::LocalTime(when);
    const long offset = platform::UtcOffsetSeconds(when);
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", local.tm_mday,
                  MonthAbbreviation(local.tm_mon), local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    out += date;
}

}  // namespace

void AppendAccessLine(std::string& out, const AccessRecord& record) {
    console::AppendClientText(out, record.client);
    out += " - - [";
    AppendLogDate(out, record.when);
    out += "] \"";
    console::AppendClientText(out, record.method);
    out += ' ';
    console::AppendClientText(out, record.target);
    out += " HTTP/";
    out += static_cast<char>('0' + record.version / 10 % 10);
    out += '.';
    out += static_cast<char>('0' + record.version % 10);
    out += "\" ";
    out += std::to_string(record.status);
    out += ' ';
    out += record.bytes ? std::to_string(record.bytes) : std::string("-");
}

std::string FormatAccessLine(const AccessRecord& record) {
    std::string line;
    AppendAccessLine(line, record);
    return line;
}

AccessLog::AccessLog(TransferBoard* board) : board_(board) {
    platform::StartDetachedThread([this] { WriteForever(); });
}

// Each line is made outside the lock and copied into one buffer, so the
// writer frees nothing another thread allocated. The line is a local, not a
// reused thread_local: the mingw-w64 runtime frees thread_local storage
// before it runs destructors, and a thread_local string's end at thread exit
// corrupts the heap.
void AccessLog::Add(const AccessRecord& record) {
    std::string line;
    line.reserve(256);
    AppendAccessLine(line, record);
    line += '\n';
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pendingLines_ >= kMaxQueuedLines) {
            ++dropped_;
            return;
        }
        first = pending_.empty();
        pending_ += line;
        ++pendingLines_;
    }
    // The writer takes whatever follows the first line with it.
    if (first) {
        wake_.notify_one();
    }
}

void AccessLog::AddText(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += text;
    }
    wake_.notify_one();
}

void AccessLog::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    wake_.notify_one();
    drained_.wait_for(lock, std::chrono::seconds(2),
                      [this] { return pending_.empty() && !writing_ && closed_; });
}

// The one thread that writes log lines and draws transfers: it wakes for
// new lines, and a few times a second to redraw. It takes every queued line
// at once, by swapping buffers, so a connection thread waits on the lock
// for a swap at most.
void AccessLog::WriteForever() {
    TransferView view(board_ && platform::StreamIsTerminal(platform::Stream::kOutput));
    std::string batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kRedrawInterval,
                       [this] { return !pending_.empty() || dropped_ > 0 || closing_; });
        batch.clear();
        batch.swap(pending_);
        pendingLines_ = 0;
        const std::uint64_t dropped = std::exchange(dropped_, 0);
        const bool closing = closing_;
        writing_ = true;
        lock.unlock();
        if (dropped > 0) {
            batch += "(" + std::to_string(dropped) + " access-log lines dropped)\n";
        }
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
        if (pending_.empty()) {
            drained_.notify_all();
        }
        if (closed_) {
            // Nothing is drawn after the end: wait for lines only.
            wake_.wait(lock, [this] { return !pending_.empty(); });
        }
    }
}

}  // namespace http
