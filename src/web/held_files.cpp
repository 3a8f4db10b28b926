#include "web/held_files.hpp"

#include <chrono>
#include <mutex>
#include <utility>

namespace web {

namespace {

// What a kept file takes besides its bytes and its name: the map's node,
// the entry and the string headers.
constexpr std::uint64_t kEntryOverhead = 160;

template <typename Clock>
std::int64_t NanosecondsOf() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

HeldFiles::Now HeldFiles::Now::Read() {
    return {NanosecondsOf<std::chrono::system_clock>(), NanosecondsOf<std::chrono::steady_clock>()};
}

std::shared_ptr<const std::string> HeldFiles::Find(const std::string& path,
                                                   const platform::NameStamp& stamp,
                                                   Now now) const {
    const std::shared_lock lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end() || it->second.stamp != stamp ||
        now.steadyNs - it->second.readNs >= kKeptNs) {
        return nullptr;
    }
    return it->second.bytes;
}

void HeldFiles::Keep(const std::string& path, const platform::NameStamp& stamp,
                     std::shared_ptr<const std::string> bytes, Now now) {
    const std::uint64_t cost = bytes->size() + 2 * path.size() + kEntryOverhead;
    if (bytes->size() > kLargestHeld || cost > budget_ || stamp.mtimeNs > now.wallNs - kSettleNs ||
        stamp.changedNs > now.wallNs - kSettleNs) {
        return;
    }
    const std::unique_lock lock(mutex_);
    auto [it, added] = entries_.try_emplace(path);
    if (added) {
        order_.push_back(path);
    } else {
        used_ -= it->second.cost;
    }
    it->second = Entry{stamp, std::move(bytes), now.steadyNs, cost};
    used_ += cost;
    MakeRoom();
}

void HeldFiles::MakeRoom() {
    while (used_ > budget_ && !order_.empty()) {
        const auto it = entries_.find(order_.front());
        used_ -= it->second.cost;
        entries_.erase(it);
        order_.pop_front();
    }
}

}  // namespace web
