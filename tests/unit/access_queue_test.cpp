// Access records from many threads at once to the one writer.
#include <gtest/gtest.h>

#include <algorithm>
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
    EXPECT_EQ(queue.TakeLines(lines), 1u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    EXPECT_EQ(queue.TakeLines(lines), 0u);
    EXPECT_TRUE(queue.Push(Record("/e"), first)) << "room again once the writer took them";
}

}  // namespace
