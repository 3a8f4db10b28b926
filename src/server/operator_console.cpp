#include "server/operator_console.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "console/client_text.hpp"
#include "console/console.hpp"
#include "platform/process.hpp"
#include "server/access_line.hpp"
#include "server/transfer_view.hpp"

namespace server {

namespace {
// Lines queued past this many while the console is behind are dropped,
// and counted.
constexpr std::size_t kMaxQueuedLines = 10000;
// How often the view of long transfers is redrawn at most.
constexpr std::chrono::milliseconds kRedrawInterval{250};
}  // namespace

OperatorConsole::OperatorConsole(std::string banner) : banner_(std::move(banner)) {
    platform::StartDetachedThread([this] { WriteForever(); });
}

void OperatorConsole::Listening() {
    if (!banner_.empty()) {
        AddText(std::move(banner_));
    }
}

// Each line is made outside the lock and copied into one buffer, so the
// writer frees nothing another thread allocated. The line is a local, not a
// reused thread_local: the mingw-w64 runtime frees thread_local storage
// before it runs destructors, and a thread_local string's end at thread exit
// corrupts the heap.
void OperatorConsole::Answered(const http::AccessRecord& record) {
    std::string line;
    line.reserve(256);
    AppendAccessLine(line, record);
    line += '\n';
    if (!record.failure.empty()) {
        // A 500 says why, for the operator to mend it.
        line += "    失败原因: ";
        console::AppendClientText(line, record.failure, console::Field::kPlain);
        line += '\n';
    }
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

void OperatorConsole::TransferBegan(const std::shared_ptr<http::Transfer>& transfer) {
    std::lock_guard<std::mutex> lock(transfersMutex_);
    transfers_.push_back(transfer);
}

std::vector<std::shared_ptr<http::Transfer>> OperatorConsole::TakeTransfers() {
    std::lock_guard<std::mutex> lock(transfersMutex_);
    std::vector<std::shared_ptr<http::Transfer>> seen = transfers_;
    transfers_.erase(std::remove_if(transfers_.begin(), transfers_.end(),
                                    [](const auto& t) { return t->finished.load(); }),
                     transfers_.end());
    return seen;
}

void OperatorConsole::AddText(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ += text;
    }
    wake_.notify_one();
}

void OperatorConsole::Stopped() {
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
void OperatorConsole::WriteForever() {
    TransferView view(console::OutputIsTerminal());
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
        const Redraw out =
            closing ? view.Close(batch)
                    : view.Compose(batch, TakeTransfers(), std::chrono::steady_clock::now(),
                                   console::OutputColumns());
        // One write: a redraw reaches the console whole.
        if (out.erase > 0) {
            console::Rewrite(out.erase, out.text);
        } else if (!out.text.empty()) {
            console::Write(out.text);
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

}  // namespace server
