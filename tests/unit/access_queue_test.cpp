// Access records from many threads at once to the one writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/access_queue.hpp"

namespace {

http::AccessRecord Record(const std::string& target) {
    http::AccessRecord record;
    record.client = "127.0.0.3";
    record.method = "GET";
    record.target = target;
    record.path = target;
    record.status = 200;
    return record;
}

TEST(AccessQueue, EveryRecordBecomesItsLineInTheOrderItWasHandedOver) {
    server::AccessQueue queue(100000);
    constexpr int kThreads = 32;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < kEach; ++i) {
                bool first = false;
                const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
                EXPECT_TRUE(queue.Push(Record(target), first));
            }
        });
    }
    std::string lines;
    // The writer takes batches while the threads still hand over.
    while (!queue.Empty() || lines.empty()) {
        queue.TakeLines(lines);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    queue.TakeLines(lines);
    EXPECT_TRUE(queue.Empty());
    std::vector<int> next(kThreads, 0);
    std::istringstream in(lines);
    std::string line;
    int count = 0;
    const std::regex shape(
        R"re(^127\.0\.0\.3 - - \[[^\]]+\] "GET /t(\d+)/(\d+) HTTP/1\.1" 200 -$)re");
    while (std::getline(in, line)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
        const int t = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[t]++) << "a thread's lines keep their order";
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
}

TEST(AccessQueue, PastItsLimitRecordsAreDroppedAndCounted) {
    server::AccessQueue queue(3);
    bool first = false;
    EXPECT_TRUE(queue.Push(Record("/a"), first));
    EXPECT_TRUE(first);
    EXPECT_TRUE(queue.Push(Record("/b"), first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(queue.Push(Record("/c"), first));
    EXPECT_FALSE(queue.Push(Record("/d"), first));
    std::string lines;
    EXPECT_EQ(queue.TakeLines(lines).dropped, 1u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_EQ(queue.TakeLines(lines).dropped, 0u);
    EXPECT_TRUE(queue.Push(Record("/e"), first)) << "room again once the writer took them";
}

// The writer takes records the moment they are handed over, again and
// again: the count of those waiting never runs below nothing, which would
// make every record after it look like one past the limit.
TEST(AccessQueue, ATakeRightAfterAHandOverDropsNothing) {
    server::AccessQueue queue(1u << 30);
    // More threads than processors: a thread is now and then put aside
    // right after it handed its record over.
    const int kThreads = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    constexpr int kEach = 20000;
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::uint64_t dropped = 0;
    std::size_t lineCount = 0;
    std::thread writer([&] {
        std::string lines;
        while (!done.load()) {
            lines.clear();
            dropped += queue.TakeLines(lines).dropped;
            lineCount += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // The record's texts are views: the target outlives them.
            const std::string target = "/";
            const http::AccessRecord record = Record(target);
            for (int i = 0; i < kEach; ++i) {
                bool first = false;
                refused += queue.Push(record, first) ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    done = true;
    writer.join();
    std::string rest;
    dropped += queue.TakeLines(rest).dropped;
    lineCount += static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(lineCount, static_cast<std::size_t>(kThreads) * kEach);
    EXPECT_TRUE(queue.Empty());
}

}  // namespace
