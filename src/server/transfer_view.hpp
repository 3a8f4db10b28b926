// The operator's view of long transfers. On a terminal: a status area under
// the log lines, redrawn in place, each line cut to the terminal's width so
// that none wraps. Elsewhere (output redirected to a file): one line when a
// long transfer starts and one when it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http/transfers.hpp"

namespace server {

// A transfer shows once it has run this long.
inline constexpr std::chrono::milliseconds kLongTransfer{1000};

// What to write: `text`, in place of the last `erase` lines on the screen.
struct Redraw {
    std::size_t erase = 0;
    std::string text;
};

class TransferView {
  public:
    explicit TransferView(bool terminal) : terminal_(terminal) {}

    // The new log lines `logText` (whole lines), and on a terminal of
    // `columns` columns the status area of `transfers` redrawn under them.
    // Nothing when nothing changed. The text is `logText`'s own block, so a
    // writer that takes it back keeps one block for every batch.
    Redraw Compose(std::string logText,
                   const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                   std::chrono::steady_clock::time_point now, std::size_t columns);
    // The last log lines, with the status area taken off the screen.
    Redraw Close(std::string logText);

  private:
    std::string Lines(const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                      std::chrono::steady_clock::time_point now, std::size_t columns);

    bool terminal_;
    std::size_t areaLines_ = 0;
    std::string lastArea_;
    std::set<const http::Transfer*> announced_;
};

// "12.3 MB", "980 KB", "512 B".
std::string FormatBytes(double bytes);
// One status line: direction, client, name, bytes of total, percentage,
// rate and time left, within `columns` display columns (the name is
// shortened first).
std::string StatusLine(const http::Transfer& transfer, std::chrono::steady_clock::time_point now,
                       std::size_t columns);

}  // namespace server
