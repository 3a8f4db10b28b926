#include "server/operator_console.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "console/console.hpp"
#include "platform/process.hpp"
#include "server/transfer_view.hpp"

namespace server {

namespace {
// Lines queued past this many while the console is behind are dropped,
// and counted.
constexpr std::size_t kMaxQueuedLines = 10000;
// How often the view of long transfers is redrawn at most.
constexpr std::chrono::milliseconds kRedrawInterval{250};
// Woken for a line, the writer lets the lines of this long gather first: a
// writer woken for every line would cost a busy server a thread switch per
// request, and no person sees five milliseconds (figures: bench/README.md,
// "Mechanisms").
constexpr std::chrono::milliseconds kGatherLines{5};
// How long the end waits for the last lines to be written, and then for the
// note of those that were not: together well within a second.
constexpr std::chrono::milliseconds kEndWait{500};
constexpr std::chrono::milliseconds kNoteWait{250};
}  // namespace

OperatorConsole::OperatorConsole(std::string banner)
    : banner_(std::move(banner)), lines_(kMaxQueuedLines) {
    platform::StartDetachedThread([this] { WriteForever(); });
}

void OperatorConsole::Listening() {
    if (!banner_.empty()) {
        AddText(std::move(banner_));
    }
}

void OperatorConsole::Answered(const http::AccessRecord& record) {
    bool first = false;
    if (lines_.Push(record, first) && first) {
        // The writer takes whatever follows the first record with it.
        const std::lock_guard<std::mutex> lock(mutex_);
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
    // The last lines are written at the normal priority: the end must not
    // wait for the processors to fall idle.
    output_.Hurry();
    wake_.notify_one();
    if (drained_.wait_for(lock, kEndWait, [this] {
            return pending_.empty() && lines_.Empty() && !writing_ && closed_;
        })) {
        return;
    }
    // The console takes nothing (output nobody reads, text selected in a
    // Windows console, a paused terminal): the program ends all the same,
    // and says how many lines it did not write where that can still be read.
    const std::uint64_t unwritten = lines_.Untaken() + linesInHand_;
    lock.unlock();
    if (unwritten > 0) {
        NoteAtEnd("(" + std::to_string(unwritten) + " access-log lines dropped)\n");
    }
}

// From a thread of its own, waited for only a moment: the write itself may
// never end where nothing takes the output.
void OperatorConsole::NoteAtEnd(std::string note) {
    auto written = std::make_shared<std::promise<void>>();
    std::future<void> done = written->get_future();
    if (!platform::StartDetachedThread([written, note = std::move(note)] {
            console::WriteAtEnd(note);
            written->set_value();
        })) {
        return;
    }
    done.wait_for(kNoteWait);
}

// The one thread that writes log lines and draws transfers: it wakes for
// new lines, and a few times a second to redraw. It takes every queued line
// at once, by swapping buffers, so a connection thread waits on the lock
// for a swap at most.
void OperatorConsole::WriteForever() {
    const bool terminal = console::OutputIsTerminal();
    TransferView view(terminal);
    std::string batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kRedrawInterval,
                       [this] { return !pending_.empty() || !lines_.Empty() || closing_; });
        const bool closing = closing_;
        writing_ = true;
        if (!closing && pending_.empty() && !lines_.Empty()) {
            lock.unlock();
            std::this_thread::sleep_for(kGatherLines);
            lock.lock();
        }
        // Appended, not swapped: the batch keeps its block from one round
        // to the next (a new one each time cost a large block's mapping and
        // unmapping, felt by every thread of the process).
        batch.clear();
        batch += pending_;
        pending_.clear();
        lock.unlock();
        // Lines are made here, off the connections' way.
        const AccessQueue::Taken taken = lines_.TakeLines(batch);
        if (taken.dropped > 0) {
            batch += "(" + std::to_string(taken.dropped) + " access-log lines dropped)\n";
        }
        linesInHand_ = taken.records + taken.dropped;
        Redraw out;
        if (closing) {
            out = view.Close(std::move(batch));
        } else {
            // The width is asked only where a status line is drawn to it
            // (elsewhere a call per batch for nothing; under Wine a trip to
            // the wine server).
            const auto transfers = TakeTransfers();
            const std::size_t columns =
                terminal && !transfers.empty() ? console::OutputColumns() : 0;
            out = view.Compose(std::move(batch), transfers, std::chrono::steady_clock::now(),
                               columns);
        }
        // One write: a redraw reaches the console whole. It runs on the
        // low-priority console writer (util::IdleThread): on a terminal the
        // kernel's work for each line runs on the writing thread, and there
        // it gives way to serving (figures: bench/README.md, "Mechanisms").
        output_.Run([&out] {
            if (out.erase > 0) {
                console::Rewrite(out.erase, out.text);
            } else if (!out.text.empty()) {
                console::Write(out.text);
            }
        });
        batch = std::move(out.text);
        lock.lock();
        linesInHand_ = 0;
        writing_ = false;
        closed_ = closed_ || closing;
        if (pending_.empty() && lines_.Empty()) {
            drained_.notify_all();
        }
        if (closed_) {
            // Nothing is drawn after the end: wait for lines only.
            wake_.wait(lock, [this] { return !pending_.empty() || !lines_.Empty(); });
        }
    }
}

}  // namespace server
