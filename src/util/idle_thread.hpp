// A thread at the system's lowest priority (the low-priority console
// writer's) that runs one task at a time for a caller that waits for it. Work whose cost falls on
// the processors of others (a write to a terminal makes the kernel's terminal work on the writing
// thread) gives way there the moment another thread wakes beside it; and since the caller waits
// holding no lock of theirs, a low-priority thread kept off its processor never holds up the
// others.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace util {

class IdleThread {
  public:
    // Starts the thread; where the system has no such class or will not
    // start a thread, tasks run on the caller's thread.
    IdleThread();
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;

    // Runs `task` on the thread and returns once it has ended, with what it
    // threw.
    void Run(const std::function<void()>& task);
    // From now on tasks run on their caller's thread, and one handed over
    // that the thread has not begun (kept off its processor by busier ones)
    // is taken back and run by its caller: for the end of the program,
    // which must not wait for processors to fall idle.
    void Hurry();

  private:
    // Shared with the thread, which never ends and so may outlive the object.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Whether the thread got the lowest priority, once it has tried.
        enum class Start { kTrying, kLowered, kNotLowered } start = Start::kTrying;
        const std::function<void()>* task = nullptr;
        bool begun = false;  // whether the thread has begun `task`
        bool hurry = false;
        std::exception_ptr failure;
    };
    static void Serve(State& state);

    std::mutex callers_;  // one task at a time
    std::shared_ptr<State> state_;
};

}  // namespace util
