// One line per answered request on standard output, written by a thread of
// its own so that a slow console never holds up serving.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace http {

// Views into the request, which outlives the record's one use.
struct AccessRecord {
    std::string_view client;
    std::time_t when = 0;
    std::string_view method;
    std::string_view target;
    unsigned version = 11;
    unsigned status = 0;
    std::uint64_t bytes = 0;
};

// The common-log line of a record, with the client's text escaped for the
// console (console::AppendClientText): no client can forge or break lines.
std::string FormatAccessLine(const AccessRecord& record);
void AppendAccessLine(std::string& out, const AccessRecord& record);

class TransferBoard;

class AccessLog {
  public:
    // With `board`, the transfers on it are shown with the log lines; the
    // view redraws in place when standard output is a terminal.
    explicit AccessLog(TransferBoard* board = nullptr);
    // Queues the line; drops it (and counts it) when the console is far behind.
    void Add(const AccessRecord& record);
    // Queues text to be written as it is, in order with the lines.
    void AddText(std::string text);
    // Writes out what is queued and takes the status area off the screen,
    // waiting at most a moment.
    void Flush();

  private:
    // The writer thread: writes what is queued, and redraws, for the whole run.
    void WriteForever();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::string pending_;  // whole lines, waiting for the writer
    std::size_t pendingLines_ = 0;
    std::uint64_t dropped_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    TransferBoard* board_;
};

}  // namespace http
