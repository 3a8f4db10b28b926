#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http/connection_table.hpp"

namespace {

using http::ConnectionTable;

// A connected pair of sockets: the table holds one end, the test reads the
// other to see whether the table shut it down.
struct Pair {
    int fds[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~Pair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    platform::SocketHandle held() const { return static_cast<platform::SocketHandle>(fds[0]); }
    bool ShutDown() const {
        char byte;
        return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
    }
};

TEST(ConnectionTable, EachAddressGetsItsShareAndNoMore) {
    ConnectionTable table(10, 2);
    Pair a, b, c, d;
    ConnectionTable::Handle ha, hb, hc, hd;
    EXPECT_TRUE(table.Admit("10.0.0.2", a.held(), ha));
    EXPECT_TRUE(table.Admit("10.0.0.2", b.held(), hb));
    EXPECT_FALSE(table.Admit("10.0.0.2", c.held(), hc)) << "a third from the same address";
    EXPECT_TRUE(table.Admit("10.0.0.3", d.held(), hd)) << "another address is still served";
    table.Leave(ha);
    EXPECT_TRUE(table.Admit("10.0.0.2", c.held(), hc)) << "a freed place can be taken again";
    EXPECT_FALSE(a.ShutDown() || b.ShutDown() || d.ShutDown());
}

TEST(ConnectionTable, AtTheCapTheOldestIdleConnectionGivesWay) {
    ConnectionTable table(3, 3);
    Pair oldIdle, busy, newIdle, fresh, another;
    ConnectionTable::Handle h1, h2, h3, h4, h5;
    ASSERT_TRUE(table.Admit("10.0.0.2", oldIdle.held(), h1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(table.Admit("10.0.0.2", busy.held(), h2));
    table.SetIdle(h2, false);
    ASSERT_TRUE(table.Admit("10.0.0.3", newIdle.held(), h3));
    EXPECT_TRUE(table.HasRoom());
    // Full: the newcomer takes the place of the one idle longest.
    ASSERT_TRUE(table.Admit("10.0.0.4", fresh.held(), h4));
    EXPECT_TRUE(oldIdle.ShutDown());
    EXPECT_FALSE(busy.ShutDown() || newIdle.ShutDown());
    // A connection in the middle of a request keeps its place.
    table.SetIdle(h3, false);
    table.SetIdle(h4, false);
    EXPECT_FALSE(table.HasRoom());
    EXPECT_FALSE(table.Admit("10.0.0.5", another.held(), h5));
    EXPECT_FALSE(busy.ShutDown());
    // The evicted one's thread leaves; nothing is freed twice.
    table.Leave(h1);
    EXPECT_FALSE(table.HasRoom());
    table.Leave(h2);
    EXPECT_TRUE(table.Admit("10.0.0.5", another.held(), h5));
}

}  // namespace
