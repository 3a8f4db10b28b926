// A number of bytes that many threads take from and give back, waiting a
// bounded time for their share: what all requests together may hold.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace util {

class ByteBudget {
  public:
    // A budget that is a share of `whole`, when given: what is taken from it
    // is taken from `whole` too, and given back to both.
    explicit ByteBudget(std::uint64_t total, std::shared_ptr<ByteBudget> whole = nullptr)
        : whole_(std::move(whole)), total_(total) {}

    // Takes `n` bytes, waiting until `deadline` for them to be free; false
    // (and nothing taken) when they were not by then. Only this budget's
    // own room is waited for.
    bool Take(std::uint64_t n, std::chrono::steady_clock::time_point deadline);
    // Takes `n` bytes whether they are free or not: for what is in memory
    // already, so that those who wait see it.
    void TakeAnyway(std::uint64_t n);
    void Give(std::uint64_t n);
    // Waits until at most `limit` bytes are taken; false when more still
    // were at `deadline`.
    bool WaitUntilAtMost(std::uint64_t limit, std::chrono::steady_clock::time_point deadline);
    // Waits until `holds(taken)` is true of the bytes taken from this budget,
    // asked again whenever some are given back here or to a share of it;
    // false when it was still false at `deadline`.
    bool WaitUntil(const std::function<bool(std::uint64_t taken)>& holds,
                   std::chrono::steady_clock::time_point deadline);
    std::uint64_t Taken() const;
    std::uint64_t Total() const { return total_; }

  private:
    const std::shared_ptr<ByteBudget> whole_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    const std::uint64_t total_;
    std::uint64_t taken_ = 0;
};

// Bytes taken from a budget by one holder, given back when it ends.
class BudgetShare {
  public:
    explicit BudgetShare(ByteBudget& budget) : budget_(budget) {}
    ~BudgetShare() { budget_.Give(held_); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    // Holds at least `n` bytes in all, taking what is missing; false when
    // the budget had no room for it by `deadline`.
    bool GrowTo(std::uint64_t n, std::chrono::steady_clock::time_point deadline);

  private:
    ByteBudget& budget_;
    std::uint64_t held_ = 0;
};

}  // namespace util
