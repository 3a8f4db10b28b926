// Access records on their way from the connection threads to the one
// thread that writes the operator's console. A connection hands over a
// copy of its record and nothing else: no line is formatted and no time
// converted on its way; it appends the record's bytes to one buffer under
// a lock held for that copy only, and the writer takes the whole buffer at
// once by swapping it for an empty one. (Sixteen buffers, each with its
// lock, were no faster: bench/README.md, "Mechanisms".)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "http/observer.hpp"

namespace server {

class AccessQueue {
  public:
    explicit AccessQueue(std::size_t limit) : limit_(limit) {}

    // Hands the record over; false (and the record dropped and counted)
    // when `limit` records wait already. `first` tells whether none waited.
    bool Push(const http::AccessRecord& record, bool& first);
    // Appends the line of every waiting record to `out`, in the order they
    // were handed over. Called by the one writer only.
    struct Taken {
        std::size_t records = 0;
        std::uint64_t dropped = 0;  // since the last call
    };
    Taken TakeLines(std::string& out);
    bool Empty() const { return waiting_.load(std::memory_order_acquire) == 0; }
    // The records that no line was made of yet: waiting, or dropped since
    // the writer last took them.
    std::uint64_t Untaken() const {
        return waiting_.load(std::memory_order_acquire) + dropped_.load(std::memory_order_relaxed);
    }

  private:
    // Appends the lines of the records in `bytes` to `out`.
    void AppendLines(const std::string& bytes, std::string& out);

    const std::size_t limit_;
    std::mutex mutex_;
    std::string bytes_;  // records one after another, see Push
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::uint64_t> dropped_{0};
    // The writer's own: the buffer it swaps in, and the last second it
    // formatted (glibc's localtime_r takes a process-wide lock).
    std::string spare_;
    std::time_t dateOf_ = -1;
    std::string date_;
};

}  // namespace server
