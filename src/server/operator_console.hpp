// What the operator sees of serving: one access line per answered request,
// and the long transfers under way. On a terminal they show in a status
// area under the log lines, redrawn in place; elsewhere (output redirected
// to a file) as one line when a long transfer starts and one when it ends.
// Everything is written by a thread of its own, so that a slow console never
// holds up serving.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/observer.hpp"
#include "server/access_queue.hpp"
#include "util/idle_thread.hpp"

namespace server {

class OperatorConsole : public http::Observer {
  public:
    // `banner` (the address's QR code and warnings) is shown once the server
    // listens, before any access line.
    explicit OperatorConsole(std::string banner);

    void Listening() override;
    // Hands the record to the writer, which makes its line; drops it (and
    // counts it) when the console is far behind.
    void Answered(const http::AccessRecord& record) override;
    void TransferBegan(const std::shared_ptr<http::Transfer>& transfer) override;
    // The transfer stays listed until the writer has seen its end.
    void TransferEnded(const std::shared_ptr<http::Transfer>&) override {}
    // Writes out what is queued and takes the status area off the screen,
    // waiting at most a moment; what is not written by then is counted in a
    // note.
    void Stopped() override;

    // Queues text to be written as it is, in order with the lines.
    void AddText(std::string text);

  private:
    // Every transfer under way, and those ended since the last call.
    std::vector<std::shared_ptr<http::Transfer>> TakeTransfers();
    // The writer thread: writes what is queued, and redraws, for the whole run.
    void WriteForever();
    void NoteAtEnd(std::string note);

    std::string banner_;
    AccessQueue lines_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::string pending_;  // text to write as it is (the banner)
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    // Records of the batch being written, whose lines may not have reached
    // the console yet.
    std::atomic<std::uint64_t> linesInHand_{0};
    // Where the writer's text is written out.
    util::IdleThread output_;
    std::mutex transfersMutex_;
    std::vector<std::shared_ptr<http::Transfer>> transfers_;
};

}  // namespace server
