// Work handed to kept threads: run, bounded, and the threads used again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "util/helper_threads.hpp"

namespace {

// Tasks that wait for the test to let them end, and tell which thread ran
// each.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int done = 0;
    std::set<std::thread::id> threads;

    std::function<void()> Task() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            threads.insert(std::this_thread::get_id());
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            --running;
            ++done;
            changed.notify_all();
        };
    }
    void WaitRunning(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return running == n; });
    }
    void OpenAndWaitDone(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
        changed.wait(lock, [&] { return done == n; });
        open = false;
        done = 0;
    }
};

// A thread that has just ended its task is free again a moment later.
void OfferUntilTaken(util::HelperThreads& helpers, const std::function<void()>& task) {
    while (!helpers.Offer(task)) {
        std::this_thread::yield();
    }
}

TEST(HelperThreads, RunsAtMostItsNumberAtOnceAndUsesTheSameThreadsAgain) {
    // Never destroyed, as its threads wait on it.
    auto* helpers = new util::HelperThreads(2);
    Gate gate;
    for (int round = 0; round < 5; ++round) {
        OfferUntilTaken(*helpers, gate.Task());
        OfferUntilTaken(*helpers, gate.Task());
        gate.WaitRunning(2);
        // Both busy and no third may start: the caller does the work itself.
        bool ranAnyway = false;
        EXPECT_FALSE(helpers->Offer([&] { ranAnyway = true; }));
        gate.OpenAndWaitDone(2);
        EXPECT_FALSE(ranAnyway);
    }
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.threads.size(), 2u) << "ten tasks on two kept threads";
    EXPECT_EQ(gate.threads.count(std::this_thread::get_id()), 0u);
}

TEST(HelperThreads, EachTaskTakenHasAThreadFreeForIt) {
    auto* helpers = new util::HelperThreads(4);
    Gate gate;
    // Four threads started, then idle.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(helpers->Offer(gate.Task()));
    }
    gate.WaitRunning(4);
    gate.OpenAndWaitDone(4);
    // Offered at once, most before an idle thread has woken to take one:
    // each is taken by one of them, none by a fifth thread, none dropped.
    for (int i = 0; i < 4; ++i) {
        OfferUntilTaken(*helpers, gate.Task());
    }
    EXPECT_FALSE(helpers->Offer([] {}));
    gate.WaitRunning(4);
    gate.OpenAndWaitDone(4);
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.threads.size(), 4u);
}

}  // namespace
