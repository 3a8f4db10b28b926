// The operator's view of long transfers. On a terminal: a status area under
// the log lines, redrawn in place, each redraw one piece of text. Elsewhere
// (output redirected to a file): one line when a long transfer starts and
// one when it ends.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http/transfers.hpp"

namespace server {

// A transfer shows once it has run this long.
inline constexpr std::chrono::milliseconds kLongTransfer{1000};

class TransferView {
  public:
    explicit TransferView(bool terminal) : terminal_(terminal) {}

    // What to write now: the new log lines `logText` (whole lines), and on
    // a terminal the status area of `transfers` redrawn under them. Empty
    // when nothing changed.
    std::string Compose(const std::string& logText,
                        const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                        std::chrono::steady_clock::time_point now);
    // The last log lines, with the status area taken off the screen.
    std::string Close(const std::string& logText);

  private:
    std::string EraseArea() const;
    std::string Lines(const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                      std::chrono::steady_clock::time_point now);

    bool terminal_;
    std::size_t areaLines_ = 0;
    std::string lastArea_;
    std::set<const http::Transfer*> announced_;
};

// "12.3 MB", "980 KB", "512 B".
std::string FormatBytes(double bytes);
// One status line: direction, client, name, bytes of total, percentage,
// rate and time left.
std::string StatusLine(const http::Transfer& transfer, std::chrono::steady_clock::time_point now);

}  // namespace server
