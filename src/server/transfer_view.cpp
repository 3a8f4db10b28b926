#include "server/transfer_view.hpp"

#include <algorithm>
#include <cstdio>

#include "console/client_text.hpp"
#include "util/display_width.hpp"
#include "util/text.hpp"

namespace server {

namespace {

// The width assumed for a terminal that does not tell its own.
constexpr std::size_t kUnknownWidth = 80;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The ellipsis of a shortened name; Chinese consoles draw it two columns
// wide (East Asian Width "ambiguous"), so it is counted so.
constexpr const char* kEllipsis = "…";
constexpr std::size_t kEllipsisColumns = 2;
// A name is not shortened below this many columns; past that the line is cut.
constexpr std::size_t kShortestName = 8;

// `name` within `columns` columns, cut between characters.
std::string Shortened(const std::string& name, std::size_t columns) {
    if (util::DisplayColumns(name) <= columns) {
        return name;
    }
    const std::size_t room = columns > kEllipsisColumns ? columns - kEllipsisColumns : 0;
    return std::string(util::FittingStart(name, room)) + kEllipsis;
}

const char* Verb(const http::Transfer& transfer) {
    return transfer.direction == http::Transfer::Direction::kUpload ? "上传" : "下载";
}

std::string Rate(double bytes, double seconds) {
    return FormatBytes(seconds > 0 ? bytes / seconds : 0) + "/s";
}

std::string EndLine(const http::Transfer& transfer, std::chrono::steady_clock::time_point now) {
    const double seconds = Seconds(now - transfer.start);
    const double done = static_cast<double>(transfer.done.load());
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    return std::string(transfer.whole ? "完成" : "中断") + Verb(transfer) + " " +
           console::ClientText(transfer.Name()) + " (" + console::ClientText(transfer.client) +
           "): " + FormatBytes(done) + ", " + time + ", " + Rate(done, seconds) + "\n";
}

std::string StartLine(const http::Transfer& transfer) {
    const std::string size =
        transfer.total ? FormatBytes(static_cast<double>(transfer.total)) : std::string("大小未知");
    return std::string("开始") + Verb(transfer) + " " + console::ClientText(transfer.Name()) +
           " (" + console::ClientText(transfer.client) + ", " + size + ")\n";
}

}  // namespace

std::string FormatBytes(double bytes) {
    char out[32];
    if (bytes >= 1e9) {
        std::snprintf(out, sizeof out, "%.2f GB", bytes / 1e9);
    } else if (bytes >= 1e6) {
        std::snprintf(out, sizeof out, "%.1f MB", bytes / 1e6);
    } else if (bytes >= 1e3) {
        std::snprintf(out, sizeof out, "%.0f KB", bytes / 1e3);
    } else {
        std::snprintf(out, sizeof out, "%.0f B", bytes);
    }
    return out;
}

std::string StatusLine(const http::Transfer& transfer, std::chrono::steady_clock::time_point now,
                       std::size_t columns) {
    const double seconds = Seconds(now - transfer.start);
    const double done = static_cast<double>(transfer.done.load());
    const double total = static_cast<double>(transfer.total);
    const std::string head =
        std::string(Verb(transfer)) + " " + console::ClientText(transfer.client) + " ";
    std::string tail = "  " + FormatBytes(done);
    if (transfer.total > 0) {
        char percent[64];
        std::snprintf(percent, sizeof percent, " / %s  %3.0f%%", FormatBytes(total).c_str(),
                      100.0 * done / total);
        tail += percent;
    }
    tail += "  " + Rate(done, seconds);
    if (transfer.total > 0 && done > 0 && seconds > 0) {
        char left[48];
        std::snprintf(left, sizeof left, "  剩余 %.0f s", (total - done) / (done / seconds));
        tail += left;
    }
    // Escaped first: the shortened name then counts what the screen shows.
    const std::size_t fixed = util::DisplayColumns(head) + util::DisplayColumns(tail);
    const std::size_t room = columns > fixed ? columns - fixed : 0;
    const std::string line =
        head + Shortened(console::ClientText(transfer.Name()), std::max(room, kShortestName)) +
        tail;
    return std::string(util::FittingStart(line, columns));
}

std::string TransferView::Lines(const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                                std::chrono::steady_clock::time_point now, std::size_t columns) {
    // A line that filled the last column would wrap (a Windows console moves
    // the cursor on at once), and a wrapped line cannot be redrawn in place.
    const std::size_t width = (columns > 0 ? columns : kUnknownWidth) - 1;
    std::string lines;
    for (const auto& transfer : transfers) {
        const bool ranLong = now - transfer->start >= kLongTransfer;
        const bool finished = transfer->finished.load();
        if (terminal_) {
            if (ranLong && !finished) {
                lines += StatusLine(*transfer, now, width) + "\n";
            }
            continue;
        }
        bool announced = announced_.count(transfer.get()) > 0;
        // A long one that ended between two looks still gets both lines.
        if (!announced && ranLong) {
            announced_.insert(transfer.get());
            announced = true;
            lines += StartLine(*transfer);
        }
        if (announced && finished) {
            announced_.erase(transfer.get());
            lines += EndLine(*transfer, now);
        }
    }
    return lines;
}

Redraw TransferView::Compose(std::string logText,
                             const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                             std::chrono::steady_clock::time_point now, std::size_t columns) {
    const std::string lines = Lines(transfers, now, columns);
    if (!terminal_) {
        logText += lines;
        return {0, std::move(logText)};
    }
    if (logText.empty() && lines == lastArea_) {
        return {0, std::move(logText)};
    }
    logText += lines;
    Redraw redraw{areaLines_, std::move(logText)};
    areaLines_ = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    lastArea_ = lines;
    return redraw;
}

Redraw TransferView::Close(std::string logText) {
    Redraw redraw{terminal_ ? areaLines_ : 0, std::move(logText)};
    areaLines_ = 0;
    lastArea_.clear();
    return redraw;
}

}  // namespace server
