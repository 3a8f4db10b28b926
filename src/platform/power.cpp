// The holds of both systems alike: counted here, asked for and let go on
// one thread, over the system steps of power_posix.cpp and
// power_windows.cpp.
#include <condition_variable>
#include <mutex>

#include "platform/power.hpp"
#include "platform/process.hpp"

namespace platform {

namespace {

class AwakeHolds {
  public:
    void Begin() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++holds_;
            StartOnce();
        }
        changed_.notify_one();
    }

    void End() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (holds_ > 0) {
                --holds_;
            }
        }
        changed_.notify_one();
    }

  private:
    // Called with the lock held.
    void StartOnce() {
        if (!started_) {
            started_ = StartDetachedThread([this] { Run(); });
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        bool asked = false;
        for (;;) {
            changed_.wait(lock, [&] { return (holds_ > 0) != asked; });
            if (!asked) {
                lock.unlock();
                AskSystemToStayAwake();
                lock.lock();
                asked = true;
                continue;
            }
            // The last hold ended: a new one within the grace keeps it.
            if (changed_.wait_for(lock, kAwakeGrace, [&] { return holds_ > 0; })) {
                continue;
            }
            lock.unlock();
            LetSystemSleep();
            lock.lock();
            asked = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned long holds_ = 0;
    bool started_ = false;
};

AwakeHolds& Holds() {
    // Never destroyed: its thread waits on it until the program ends.
    static AwakeHolds* const holds = new AwakeHolds;
    return *holds;
}

}  // namespace

void BeginAwakeHold() {
    Holds().Begin();
}

void EndAwakeHold() {
    Holds().End();
}

}  // namespace platform
