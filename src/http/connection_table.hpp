// Who holds the server's connections: a fair share per client address, and
// at the global cap the oldest idle connection gives way to a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "platform/sockets.hpp"

namespace http {

class ConnectionTable {
  public:
    struct Entry {
        std::string client;
        platform::SocketHandle socket = 0;
        // Waiting for the first byte of a request: nothing is under way.
        // Set by the connection's own thread twice a request, without the
        // table's lock; read under it.
        std::atomic<bool> idle{true};
        std::atomic<std::chrono::steady_clock::rep> idleSince{
            std::chrono::steady_clock::now().time_since_epoch().count()};
        // Shut down to make room; its place was handed on already.
        bool evicted = false;
    };
    using Handle = std::list<Entry>::iterator;

    ConnectionTable(std::size_t capacity, std::size_t perClient)
        : capacity_(capacity), perClient_(perClient) {}

    // Takes a place for a connection from `client`; false when that address
    // holds its share, or every place is busy and none is idle.
    bool Admit(const std::string& client, platform::SocketHandle socket, Handle& handle);
    // Frees the place; call before the socket is closed.
    void Leave(Handle handle);
    // Takes no lock: an evicted connection marked idle again is skipped by
    // its eviction mark.
    static void SetIdle(Handle handle, bool idle);

    // Whether a new connection could be given a place: one is free, or an
    // idle one could give way.
    bool HasRoom() const;

  private:
    // Shuts the oldest idle connection down so its thread ends and frees its
    // place; false when there is none.
    bool EvictOldestIdle();

    const std::size_t capacity_;
    const std::size_t perClient_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;
    std::map<std::string, std::size_t> perAddress_;
    std::size_t evicting_ = 0;
};

// Marks a connection idle or busy and frees its place when it ends.
class TablePlace {
  public:
    TablePlace(ConnectionTable& table, ConnectionTable::Handle handle)
        : table_(table), handle_(handle) {}
    ~TablePlace() { table_.Leave(handle_); }
    TablePlace(const TablePlace&) = delete;
    TablePlace& operator=(const TablePlace&) = delete;
    void SetIdle(bool idle) { table_.SetIdle(handle_, idle); }
    // Whether it has waited for a request since before `since`.
    bool IdleSince(std::chrono::steady_clock::time_point since) const {
        return handle_->idle.load(std::memory_order_acquire) &&
               handle_->idleSince.load(std::memory_order_relaxed) <
                   since.time_since_epoch().count();
    }

  private:
    ConnectionTable& table_;
    ConnectionTable::Handle handle_;
};

}  // namespace http
