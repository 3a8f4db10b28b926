#include "server/access_line.hpp"

#include <cstdio>

#include "console/client_text.hpp"
#include "http/http_date.hpp"
#include "platform/clock.hpp"
#include "util/text.hpp"

namespace server {

void AppendLogDate(std::string& out, std::time_t when) {
    const std::tm local = platform::LocalTime(when);
    const long offset = platform::UtcOffsetSeconds(when);
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", local.tm_mday,
                  http::MonthAbbreviation(local.tm_mon), local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    out += date;
}

void AppendAccessLine(std::string& out, const http::AccessRecord& record, std::string_view date) {
    console::AppendClientText(out, record.client);
    out += " - - [";
    out += date;
    out += "] \"";
    console::AppendClientText(out, record.method);
    out += ' ';
    // A person reads "/files/假期视频.mp4" where the target says
    // "/files/%E5%81%87...": the decoded path when it is text, the target
    // as sent otherwise (and for the absolute and asterisk forms).
    if (!record.target.empty() && record.target.front() == '/' && util::IsValidUtf8(record.path)) {
        console::AppendClientText(out, record.path);
        if (!record.query.empty()) {
            out += '?';
            console::AppendClientText(out, record.query);
        }
    } else {
        console::AppendClientText(out, record.target);
    }
    out += " HTTP/";
    out += static_cast<char>('0' + record.version / 10 % 10);
    out += '.';
    out += static_cast<char>('0' + record.version % 10);
    out += "\" ";
    out += std::to_string(record.status);
    out += ' ';
    out += record.bytes ? std::to_string(record.bytes) : std::string("-");
    if (!record.whole) {
        // The client went away or stalled before the answer's end.
        out += " 中断";
    }
}

}  // namespace server
