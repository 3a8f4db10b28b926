// Threads kept for pieces of work that a caller hands off and then waits
// for, such as reading a tree's folders side by side. A thread started for
// each piece and ended after it cost more than the piece under load: every
// end frees the thread's stack, and each freeing interrupts every processor
// the program runs on (a walk of the page asked for in a loop started and
// ended some 240 threads a second).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace util {

class HelperThreads {
  public:
    // At most `most` threads; none is started before it is needed.
    explicit HelperThreads(std::size_t most) : most_(most) {}
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Runs `task` on an idle thread, or on a new one while fewer than
    // `most` exist; false, and `task` not taken, when none is free and no
    // more may start (or the system would not start one). `task` must not
    // throw. The threads never end: the object must outlive the program's
    // last use of it, so it is made once and never destroyed.
    bool Offer(std::function<void()> task);

  private:
    void Serve();

    const std::size_t most_;
    std::mutex mutex_;
    std::condition_variable offered_;
    std::deque<std::function<void()>> tasks_;
    std::size_t threads_ = 0;
    // Threads waiting for a task; those a task has been offered to but that
    // have not yet taken it still count here.
    std::size_t idle_ = 0;
};

}  // namespace util
