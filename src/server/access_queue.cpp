#include "server/access_queue.hpp"

#include <cstring>
#include <string_view>

#include "console/client_text.hpp"
#include "server/access_line.hpp"

namespace server {

namespace {

// A record's fixed part, followed by its texts in this order.
struct Fixed {
    std::int64_t when;
    std::uint64_t bytes;
    std::uint32_t version;
    std::uint32_t status;
    std::uint32_t lengths[6];  // client, method, target, path, query, failure
    std::uint8_t whole;
};

}  // namespace

bool AccessQueue::Push(const http::AccessRecord& record, bool& first) {
    first = false;
    if (waiting_.load(std::memory_order_relaxed) >= limit_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::string_view texts[6] = {record.client, record.method, record.target,
                                       record.path,   record.query,  record.failure};
    Fixed fixed{};
    fixed.when = static_cast<std::int64_t>(record.when);
    fixed.bytes = record.bytes;
    fixed.version = record.version;
    fixed.status = record.status;
    fixed.whole = record.whole ? 1 : 0;
    std::size_t size = sizeof fixed;
    for (int i = 0; i < 6; ++i) {
        fixed.lengths[i] = static_cast<std::uint32_t>(texts[i].size());
        size += texts[i].size();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    char* out = bytes_.data() + at;
    std::memcpy(out, &fixed, sizeof fixed);
    out += sizeof fixed;
    for (const std::string_view text : texts) {
        // An empty view may have no data at all, which memcpy must not see.
        if (!text.empty()) {
            std::memcpy(out, text.data(), text.size());
            out += text.size();
        }
    }
    // Counted before the writer can take the record: counted after, a take
    // in between would subtract it first and the count would wrap round,
    // every record after it looking like one past the limit.
    first = waiting_.fetch_add(1, std::memory_order_release) == 0;
    return true;
}

AccessQueue::Taken AccessQueue::TakeLines(std::string& out) {
    spare_.clear();
    std::size_t taken = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        bytes_.swap(spare_);
        taken = waiting_.exchange(0, std::memory_order_acq_rel);
    }
    AppendLines(spare_, out);
    return {taken, dropped_.exchange(0, std::memory_order_relaxed)};
}

void AccessQueue::AppendLines(const std::string& bytes, std::string& out) {
    std::size_t at = 0;
    while (at + sizeof(Fixed) <= bytes.size()) {
        Fixed fixed;
        std::memcpy(&fixed, bytes.data() + at, sizeof fixed);
        at += sizeof fixed;
        std::string_view texts[6];
        for (int i = 0; i < 6; ++i) {
            texts[i] = std::string_view(bytes).substr(at, fixed.lengths[i]);
            at += fixed.lengths[i];
        }
        http::AccessRecord record;
        record.client = texts[0];
        record.method = texts[1];
        record.target = texts[2];
        record.path = texts[3];
        record.query = texts[4];
        record.failure = texts[5];
        record.when = static_cast<std::time_t>(fixed.when);
        record.bytes = fixed.bytes;
        record.version = fixed.version;
        record.status = fixed.status;
        record.whole = fixed.whole != 0;
        if (record.when != dateOf_) {
            date_.clear();
            AppendLogDate(date_, record.when);
            dateOf_ = record.when;
        }
        AppendAccessLine(out, record, date_);
        out += '\n';
        if (!record.failure.empty()) {
            // A 500 says why, for the operator to mend it.
            out += "    失败原因: ";
            console::AppendClientText(out, record.failure, console::Field::kPlain);
            out += '\n';
        }
    }
}

}  // namespace server
