#include "http/connection_table.hpp"

namespace http {

bool ConnectionTable::Admit(const std::string& client, platform::SocketHandle socket,
                            Handle& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t& held = perAddress_[client];
    // Past its share an address's new connection is refused, not given a
    // place by closing one of its own: under a flood that would start and
    // end a thread per connection, and slow the others' pages
    // (bench/README.md, "Notes").
    if (held >= perClient_) {
        return false;
    }
    // At the cap a new client is served by closing the connection that has
    // waited longest without a request: reusable connections give way.
    if (entries_.size() >= capacity_ + evicting_ && !EvictOldestIdle()) {
        if (held == 0) {
            perAddress_.erase(client);
        }
        return false;
    }
    ++held;
    handle = entries_.emplace(entries_.end());
    handle->client = client;
    handle->socket = socket;
    return true;
}

void ConnectionTable::Leave(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle->evicted) {
        --evicting_;
    }
    auto count = perAddress_.find(handle->client);
    if (count != perAddress_.end() && --count->second == 0) {
        perAddress_.erase(count);
    }
    entries_.erase(handle);
}

void ConnectionTable::SetIdle(Handle handle, bool idle) {
    if (idle) {
        handle->idleSince.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                std::memory_order_relaxed);
    }
    handle->idle.store(idle, std::memory_order_release);
}

bool ConnectionTable::HasRoom() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() < capacity_ + evicting_) {
        return true;
    }
    for (const Entry& entry : entries_) {
        if (entry.idle.load(std::memory_order_acquire) && !entry.evicted) {
            return true;
        }
    }
    return false;
}

bool ConnectionTable::EvictOldestIdle() {
    Handle oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->idle.load(std::memory_order_acquire) && !it->evicted &&
            (oldest == entries_.end() || it->idleSince.load() < oldest->idleSince.load())) {
            oldest = it;
        }
    }
    if (oldest == entries_.end()) {
        return false;
    }
    // Its thread sees the end of the connection at once and leaves.
    platform::ShutdownSocket(oldest->socket);
    oldest->evicted = true;
    oldest->idle.store(false);
    ++evicting_;
    return true;
}

}  // namespace http
