// A sharded log queue: access records on their way from the connection
// threads to the one thread that writes the operator's console. A connection hands over a
// copy of its record and nothing else: no line is formatted, no time
// converted and no lock shared by every connection is taken on its way.
// Each thread appends to one of a few shards (chosen by the thread), and
// every record carries a sequence number, so the writer puts each batch
// back in the order the records were handed over.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
    static constexpr std::size_t kShards = 16;
    struct alignas(64) Shard {
        std::mutex mutex;
        std::string bytes;  // records one after another, see Push
    };

    // A record read back from a shard's bytes, with its place in the order.
    struct Waiting {
        std::uint64_t sequence;
        http::AccessRecord record;
    };
    static void Read(const std::string& bytes, std::vector<Waiting>& into);

    const std::size_t limit_;
    std::array<Shard, kShards> shards_;
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::size_t> waiting_{0};
    std::atomic<std::uint64_t> dropped_{0};
    // The writer's own: the buffers it swaps in, and the last second it
    // formatted (glibc's localtime_r takes a process-wide lock).
    std::array<std::string, kShards> spare_;
    // Kept from one batch to the next: a new vector each time cost a large
    // block's mapping and unmapping.
    std::vector<Waiting> records_;
    std::time_t dateOf_ = -1;
    std::string date_;
};

}  // namespace server
