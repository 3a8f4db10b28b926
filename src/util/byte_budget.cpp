#include "util/byte_budget.hpp"

namespace util {

bool ByteBudget::Take(std::uint64_t n, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (n > total_) {
        return false;
    }
    if (!freed_.wait_until(lock, deadline, [&] { return taken_ + n <= total_; })) {
        return false;
    }
    taken_ += n;
    lock.unlock();
    if (whole_) {
        whole_->TakeAnyway(n);
    }
    return true;
}

void ByteBudget::TakeAnyway(std::uint64_t n) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ += n;
    }
    if (whole_) {
        whole_->TakeAnyway(n);
    }
}

bool ByteBudget::WaitUntil(const std::function<bool(std::uint64_t)>& holds,
                           std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return freed_.wait_until(lock, deadline, [&] { return holds(taken_); });
}

std::uint64_t ByteBudget::Taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

bool ByteBudget::WaitUntilAtMost(std::uint64_t limit,
                                 std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return freed_.wait_until(lock, deadline, [&] { return taken_ <= limit; });
}

void ByteBudget::Give(std::uint64_t n) {
    if (n == 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ -= n;
    }
    freed_.notify_all();
    // The whole's waiters are told after the share has changed, so a wait
    // on the whole that looks at this share sees it.
    if (whole_) {
        whole_->Give(n);
    }
}

bool BudgetShare::GrowTo(std::uint64_t n, std::chrono::steady_clock::time_point deadline) {
    if (n <= held_) {
        return true;
    }
    if (!budget_.Take(n - held_, deadline)) {
        return false;
    }
    held_ = n;
    return true;
}

}  // namespace util
