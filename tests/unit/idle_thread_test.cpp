// Tasks run for a waiting caller on a thread of the lowest priority.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/idle_thread.hpp"

namespace {

TEST(IdleThread, RunsEachCallersTaskWholeOnTheLowPriorityThreadOneAtATime) {
    util::IdleThread idle;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onACallersThread{false};
    std::atomic<bool> notIdleClass{false};
    std::vector<std::thread> callers;
    std::vector<int> done(4, 0);
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&, c] {
            const std::thread::id caller = std::this_thread::get_id();
            for (int i = 0; i < 50; ++i) {
                idle.Run([&] {
                    if (running.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    onACallersThread = onACallersThread || std::this_thread::get_id() == caller;
                    notIdleClass = notIdleClass || sched_getscheduler(0) != SCHED_IDLE;
                    std::this_thread::yield();
                    ++done[c];
                    running.fetch_sub(1);
                });
                // The task has ended by the time Run returns.
                ASSERT_EQ(done[c], i + 1);
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onACallersThread);
    EXPECT_FALSE(notIdleClass);
}

TEST(IdleThread, WhatATaskThrowsReachesItsCallerAndTheThreadGoesOn) {
    util::IdleThread idle;
    EXPECT_THROW(idle.Run([] { throw std::runtime_error("console gone"); }), std::runtime_error);
    bool ran = false;
    idle.Run([&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

// At the end of the program tasks run on their callers' threads, and a task
// hurried while it was being handed over runs once: on the thread if it had
// begun there, else on its caller's.
TEST(IdleThread, HurriedTasksRunOnceEachAndThenOnTheCallersThread) {
    for (int round = 0; round < 20; ++round) {
        util::IdleThread idle;
        std::atomic<int> runs{0};
        std::thread caller([&] {
            for (int i = 0; i < 200; ++i) {
                idle.Run([&] { runs.fetch_add(1); });
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
        idle.Hurry();
        caller.join();
        EXPECT_EQ(runs.load(), 200) << "round " << round;
    }
    util::IdleThread idle;
    idle.Hurry();
    bool onCaller = false;
    const std::thread::id self = std::this_thread::get_id();
    idle.Run([&] { onCaller = std::this_thread::get_id() == self; });
    EXPECT_TRUE(onCaller);
}

}  // namespace
