#include "server/transfer_view.hpp"

#include <algorithm>
#include <cstdio>

#include "console/client_text.hpp"
#include "util/text.hpp"

namespace server {

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// At most `limit` characters of `name`, cut between characters: a status
// line that wraps could not be redrawn in place.
std::string Shortened(const std::string& name, std::size_t limit) {
    std::size_t at = 0;
    std::size_t count = 0;
    while (at < name.size() && count < limit) {
        std::uint32_t codePoint = 0;
        const std::size_t len = util::Utf8Sequence(name, at, codePoint);
        at += len == 0 ? 1 : len;
        ++count;
    }
    return at < name.size() ? name.substr(0, at) + "…" : name;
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

std::string StatusLine(const http::Transfer& transfer, std::chrono::steady_clock::time_point now) {
    const double seconds = Seconds(now - transfer.start);
    const double done = static_cast<double>(transfer.done.load());
    const double total = static_cast<double>(transfer.total);
    // Escaped first: the shortened name then counts what the screen shows.
    std::string line = std::string(Verb(transfer)) + " " + console::ClientText(transfer.client) +
                       " " + Shortened(console::ClientText(transfer.Name()), 32) + "  " +
                       FormatBytes(done);
    if (transfer.total > 0) {
        char percent[64];
        std::snprintf(percent, sizeof percent, " / %s  %3.0f%%", FormatBytes(total).c_str(),
                      100.0 * done / total);
        line += percent;
    }
    line += "  " + Rate(done, seconds);
    if (transfer.total > 0 && done > 0 && seconds > 0) {
        char left[48];
        std::snprintf(left, sizeof left, "  剩余 %.0f s", (total - done) / (done / seconds));
        line += left;
    }
    return line;
}

std::string TransferView::EraseArea() const {
    if (areaLines_ == 0) {
        return {};
    }
    // Up to the area's first line, then clear to the end of the screen.
    return "\r\x1b[" + std::to_string(areaLines_) + "A\x1b[J";
}

std::string TransferView::Lines(const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                                std::chrono::steady_clock::time_point now) {
    std::string lines;
    for (const auto& transfer : transfers) {
        const bool ranLong = now - transfer->start >= kLongTransfer;
        const bool finished = transfer->finished.load();
        if (terminal_) {
            if (ranLong && !finished) {
                lines += StatusLine(*transfer, now) + "\n";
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

std::string TransferView::Compose(const std::string& logText,
                                  const std::vector<std::shared_ptr<http::Transfer>>& transfers,
                                  std::chrono::steady_clock::time_point now) {
    const std::string lines = Lines(transfers, now);
    if (!terminal_) {
        return logText + lines;
    }
    if (logText.empty() && lines == lastArea_) {
        return {};
    }
    std::string out = EraseArea() + logText + lines;
    areaLines_ = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
    lastArea_ = lines;
    return out;
}

std::string TransferView::Close(const std::string& logText) {
    std::string out = terminal_ ? EraseArea() + logText : logText;
    areaLines_ = 0;
    lastArea_.clear();
    return out;
}

}  // namespace server
