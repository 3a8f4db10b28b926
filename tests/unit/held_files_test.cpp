// Which kept bytes are given out again, and what is kept at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "web/held_files.hpp"

namespace {

using web::HeldFiles;

constexpr std::int64_t kSecond = 1'000'000'000;
// A moment long after the files below were last changed.
const HeldFiles::Now kNow{2'000'000'000 * kSecond, 500 * kSecond};

platform::NameStamp Settled(std::uint64_t size) {
    platform::NameStamp stamp;
    stamp.size = size;
    stamp.mtimeNs = kNow.wallNs - 3600 * kSecond;
    stamp.changedNs = stamp.mtimeNs + 7;
    stamp.device = 3;
    stamp.index = 42;
    return stamp;
}

std::shared_ptr<const std::string> Bytes(std::size_t n, char c = 'x') {
    return std::make_shared<const std::string>(n, c);
}

TEST(HeldFiles, GivesOutBytesOnlyUnderTheStampTheyWereReadUnderWhileFresh) {
    HeldFiles held;
    const platform::NameStamp stamp = Settled(4);
    const auto bytes = Bytes(4);
    held.Keep("share/a.txt", stamp, bytes, kNow);
    EXPECT_EQ(held.Find("share/a.txt", stamp, kNow), bytes);
    EXPECT_EQ(held.Find("share/b.txt", stamp, kNow), nullptr);

    struct Case {
        const char* change;
        void (*apply)(platform::NameStamp&);
    };
    const Case changes[] = {
        {"size", [](platform::NameStamp& s) { s.size += 1; }},
        {"modification time", [](platform::NameStamp& s) { s.mtimeNs += 1; }},
        {"change time", [](platform::NameStamp& s) { s.changedNs += 1; }},
        {"device", [](platform::NameStamp& s) { s.device += 1; }},
        {"file index", [](platform::NameStamp& s) { s.index += 1; }},
    };
    for (const Case& c : changes) {
        platform::NameStamp other = stamp;
        c.apply(other);
        EXPECT_EQ(held.Find("share/a.txt", other, kNow), nullptr) << c.change;
    }

    HeldFiles::Now later = kNow;
    later.steadyNs += HeldFiles::kKeptNs - 1;
    EXPECT_EQ(held.Find("share/a.txt", stamp, later), bytes);
    later.steadyNs += 1;
    EXPECT_EQ(held.Find("share/a.txt", stamp, later), nullptr) << "read again once aged";
    // The calendar clock set back or forward ages nothing.
    HeldFiles::Now clockChanged = kNow;
    clockChanged.wallNs -= 7200 * kSecond;
    EXPECT_EQ(held.Find("share/a.txt", stamp, clockChanged), bytes);
}

TEST(HeldFiles, KeepsNothingJustChangedTooLargeOrPastItsBudget) {
    struct Case {
        const char* what;
        std::uint64_t size;
        std::int64_t mtimeAgo;
        std::int64_t changedAgo;
    };
    const Case cases[] = {
        {"modified a moment ago", 10, HeldFiles::kSettleNs - 1, 3600 * kSecond},
        {"changed a moment ago", 10, 3600 * kSecond, HeldFiles::kSettleNs - 1},
        {"modified in the future", 10, -60 * kSecond, 3600 * kSecond},
        {"larger than held files", HeldFiles::kLargestHeld + 1, 3600 * kSecond, 3600 * kSecond},
        {"more than the budget", 3000, 3600 * kSecond, 3600 * kSecond},
    };
    for (const Case& c : cases) {
        HeldFiles held(2048);
        platform::NameStamp stamp = Settled(c.size);
        stamp.mtimeNs = kNow.wallNs - c.mtimeAgo;
        stamp.changedNs = kNow.wallNs - c.changedAgo;
        held.Keep("share/a.bin", stamp, Bytes(c.size), kNow);
        EXPECT_EQ(held.Find("share/a.bin", stamp, kNow), nullptr) << c.what;
    }
    // Settled a moment later, the same file is kept.
    HeldFiles held;
    platform::NameStamp stamp = Settled(10);
    stamp.mtimeNs = kNow.wallNs - HeldFiles::kSettleNs;
    stamp.changedNs = stamp.mtimeNs;
    held.Keep("share/a.bin", stamp, Bytes(10), kNow);
    EXPECT_NE(held.Find("share/a.bin", stamp, kNow), nullptr);
}

TEST(HeldFiles, MakesRoomByLettingTheOldestGo) {
    HeldFiles held(3 * 1200);
    const char* names[] = {"a", "b", "c", "d"};
    for (const char* name : names) {
        held.Keep(name, Settled(1000), Bytes(1000, name[0]), kNow);
    }
    EXPECT_EQ(held.Find("a", Settled(1000), kNow), nullptr);
    for (const char* name : {"b", "c", "d"}) {
        const auto bytes = held.Find(name, Settled(1000), kNow);
        ASSERT_NE(bytes, nullptr) << name;
        EXPECT_EQ((*bytes)[0], name[0]);
    }
    // Bytes read again under a new stamp take the old ones' place, and so
    // push no other out.
    platform::NameStamp changed = Settled(1000);
    changed.mtimeNs += kSecond;
    held.Keep("b", changed, Bytes(1000, 'B'), kNow);
    EXPECT_EQ(held.Find("b", Settled(1000), kNow), nullptr);
    EXPECT_EQ((*held.Find("b", changed, kNow))[0], 'B');
    EXPECT_NE(held.Find("c", Settled(1000), kNow), nullptr);
    EXPECT_NE(held.Find("d", Settled(1000), kNow), nullptr);
}

}  // namespace
