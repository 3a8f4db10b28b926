#include "util/helper_threads.hpp"

#include <new>
#include <utility>

#include "platform/process.hpp"

namespace util {

bool HelperThreads::Offer(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (idle_ > tasks_.size()) {
        tasks_.push_back(std::move(task));
        offered_.notify_one();
        return true;
    }
    if (threads_ >= most_) {
        return false;
    }
    ++threads_;
    lock.unlock();
    // A new thread's first task is its own, so no idle thread can take it.
    bool started = false;
    try {
        started = platform::StartDetachedThread([this, task = std::move(task)]() mutable {
            task();
            task = nullptr;  // what it held goes now, not when the thread ends
            Serve();
        });
    } catch (const std::bad_alloc&) {
        // Not started, as when the system refuses a thread.
    }
    if (!started) {
        lock.lock();
        --threads_;
    }
    return started;
}

void HelperThreads::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        offered_.wait(lock, [this] { return !tasks_.empty(); });
        --idle_;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        // Whatever the task held goes with it, not with the next one.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace util
