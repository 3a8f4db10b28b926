#include "server/access_queue.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <thread>

#include "console/client_text.hpp"
#include "server/access_line.hpp"

namespace server {

namespace {

// A record's fixed part, followed by its texts in this order.
struct Fixed {
    std::uint64_t sequence;
    std::int64_t when;
    std::uint64_t bytes;
    std::uint32_t version;
    std::uint32_t status;
    std::uint32_t lengths[6];  // client, method, target, path, query, failure
    std::uint8_t whole;
};

std::size_t ShardOf(std::size_t shards) {
    return std::hash<std::thread::id>{}(std::this_thread::get_id()) % shards;
}

}  // namespace

// The records of one shard's bytes, as views into them.
void AccessQueue::Read(const std::string& bytes, std::vector<Waiting>& into) {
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
        into.push_back({fixed.sequence, record});
    }
}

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
    Shard& shard = shards_[ShardOf(kShards)];
    {
        const std::lock_guard<std::mutex> lock(shard.mutex);
        // Taken under the shard's lock: one thread's records stay in order.
        fixed.sequence = sequence_.fetch_add(1, std::memory_order_relaxed);
        // Counted before the writer can see the record: counted after, a
        // take in between would subtract it first and the count would wrap
        // round, every record after it looking like one past the limit.
        first = waiting_.fetch_add(1, std::memory_order_release) == 0;
        const std::size_t at = shard.bytes.size();
        shard.bytes.resize(at + size);
        char* out = shard.bytes.data() + at;
        std::memcpy(out, &fixed, sizeof fixed);
        out += sizeof fixed;
        for (const std::string_view text : texts) {
            // An empty view may have no data at all, which memcpy must not see.
            if (!text.empty()) {
                std::memcpy(out, text.data(), text.size());
                out += text.size();
            }
        }
    }
    return true;
}

AccessQueue::Taken AccessQueue::TakeLines(std::string& out) {
    std::vector<Waiting>& records = records_;
    records.clear();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
        spare_[i].clear();
        {
            const std::lock_guard<std::mutex> lock(shards_[i].mutex);
            shards_[i].bytes.swap(spare_[i]);
        }
        const std::size_t before = records.size();
        Read(spare_[i], records);
        taken += records.size() - before;
    }
    waiting_.fetch_sub(taken, std::memory_order_acq_rel);
    std::sort(records.begin(), records.end(),
              [](const Waiting& a, const Waiting& b) { return a.sequence < b.sequence; });
    for (const Waiting& waiting : records) {
        const http::AccessRecord& record = waiting.record;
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
    return {taken, dropped_.exchange(0, std::memory_order_relaxed)};
}

}  // namespace server
