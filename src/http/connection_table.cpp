#include "http/connection_table.hpp"

namespace http_server {

bool ConnectionTable::Admit(const std::string& client, platform::SocketHandle socket,
                            Handle& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t& held = perAddress_[client];
    // At its share, the address's own connection idle longest gives way: a
    // browser's kept-alive connections, or ones its client has closed and
    // the system has not yet reported, must not lock the device out.
    if (held - EvictingFrom(client) >= perClient_ && !EvictOldestIdle(&client)) {
        return false;
    }
    // At the cap a new client is served by closing the connection that has
    // waited longest without a request: reusable connections give way.
    if (entries_.size() >= capacity_ + evicting_ && !EvictOldestIdle(nullptr)) {
        if (held == 0) {
            perAddress_.erase(client);
        }
        return false;
    }
    ++held;
    Entry entry;
    entry.client = client;
    entry.socket = socket;
    handle = entries_.insert(entries_.end(), std::move(entry));
    return true;
}

void ConnectionTable::Leave(Handle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle->evicted) {
        --evicting_;
        auto from = evictingFrom_.find(handle->client);
        if (from != evictingFrom_.end() && --from->second == 0) {
            evictingFrom_.erase(from);
        }
    }
    auto count = perAddress_.find(handle->client);
    if (count != perAddress_.end() && --count->second == 0) {
        perAddress_.erase(count);
    }
    entries_.erase(handle);
}

void ConnectionTable::SetIdle(Handle handle, bool idle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle->evicted) {
        return;
    }
    handle->idle = idle;
    if (idle) {
        handle->idleSince = std::chrono::steady_clock::now();
    }
}

bool ConnectionTable::HasRoom() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() < capacity_ + evicting_) {
        return true;
    }
    for (const Entry& entry : entries_) {
        if (entry.idle && !entry.evicted) {
            return true;
        }
    }
    return false;
}

std::size_t ConnectionTable::EvictingFrom(const std::string& client) const {
    const auto found = evictingFrom_.find(client);
    return found == evictingFrom_.end() ? 0 : found->second;
}

bool ConnectionTable::EvictOldestIdle(const std::string* client) {
    Handle oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->idle && !it->evicted && (client == nullptr || it->client == *client) &&
            (oldest == entries_.end() || it->idleSince < oldest->idleSince)) {
            oldest = it;
        }
    }
    if (oldest == entries_.end()) {
        return false;
    }
    // Its thread sees the end of the connection at once and leaves.
    platform::ShutdownSocket(oldest->socket);
    oldest->evicted = true;
    oldest->idle = false;
    ++evicting_;
    ++evictingFrom_[oldest->client];
    return true;
}

}  // namespace http_server
