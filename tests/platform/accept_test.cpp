// Taking connections with their peers' addresses, on loopback only.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/accept.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

class Accepting : public ::testing::Test {
  protected:
    Accepting() : listener_(context_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
        listener_.non_blocking(true);
    }

    platform::SocketHandle Listener() {
        return static_cast<platform::SocketHandle>(listener_.native_handle());
    }

    // Takes the next connection, waiting for it as the server's loop does.
    platform::AcceptedConnection TakeOne(platform::ConnectionTaker& taker) {
        platform::AcceptedConnection accepted;
        for (int round = 0; round < 50; ++round) {
            std::error_code ec;
            if (taker.Take(accepted, ec)) {
                return accepted;
            }
            EXPECT_EQ(ec, std::errc::operation_would_block) << ec.message();
            EXPECT_TRUE(taker.Wait(100ms));
        }
        ADD_FAILURE() << "no connection taken";
        return accepted;
    }

    asio::io_context context_;
    tcp::acceptor listener_;
};

TEST_F(Accepting, NothingQueuedWouldBlockAndAQueuedOneComesWithItsPeer) {
    platform::ConnectionTaker taker(Listener());
    platform::AcceptedConnection accepted;
    std::error_code ec;
    EXPECT_FALSE(taker.Take(accepted, ec));
    EXPECT_EQ(ec, std::errc::operation_would_block);

    // From another loopback address than the listener's, so the peer's
    // address is not mistaken for the local one.
    tcp::socket client(context_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.3"), 0));
    client.connect(listener_.local_endpoint());
    asio::write(client, asio::buffer("ping", 4));
    accepted = TakeOne(taker);
    EXPECT_EQ(accepted.peer, "127.0.0.3");

    // The socket is the client's: what it sent is there, and an answer
    // reaches it.
    tcp::socket served(context_);
    served.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(accepted.socket));
    char got[4] = {};
    asio::read(served, asio::buffer(got));
    EXPECT_EQ(std::string(got, 4), "ping");
    asio::write(served, asio::buffer("pong", 4));
    asio::read(client, asio::buffer(got));
    EXPECT_EQ(std::string(got, 4), "pong");
}

// Connections queued together are all taken, one after the other, without
// a wait between them.
TEST_F(Accepting, QueuedConnectionsAreTakenOneAfterTheOther) {
    platform::ConnectionTaker taker(Listener());
    std::vector<std::unique_ptr<tcp::socket>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<tcp::socket>(context_));
        clients.back()->connect(listener_.local_endpoint());
    }
    for (int i = 0; i < 5; ++i) {
        const platform::AcceptedConnection accepted = TakeOne(taker);
        EXPECT_EQ(accepted.peer, "127.0.0.1");
        platform::CloseSocket(accepted.socket);
    }
}

}  // namespace
