// The connection loops over real loopback sockets: a few threads serve many
// connections between their requests, hand a connection that must wait to a
// thread of its own and take it back, and give every connection its turn.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/connection_loops.hpp"
#include "http/limits.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct NoReports : http::Observer {
    void Answered(const http::AccessRecord&) override {}
    void TransferBegan(const std::shared_ptr<http::Transfer>&) override {}
    void TransferEnded(const std::shared_ptr<http::Transfer>&) override {}
};

// What a loop's threads use: they never end, so it is left to the process.
struct Served {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    bool released = false;

    void Record(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mutex);
        names.push_back(name);
        changed.notify_all();
    }
};

struct LoopServer {
    // The server's sockets belong to it.
    asio::io_context context;
    http::Router router;
    NoReports observer;
    http::Service service{router, observer, "Test/1"};
    http::ConnectionTable table{64, 64};
    Served served;
    http::ConnectionLoops* loops = nullptr;
};

// One loop over connections made on 127.0.0.1; the routes record the order
// they were served in, and "/wait" holds its request until Release.
class ConnectionLoopsTest : public ::testing::Test {
  protected:
    ConnectionLoopsTest()
        : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    void SetUp() override {
        if (!http::ConnectionLoops::Available()) {
            GTEST_SKIP() << "this system serves a thread per connection";
        }
        Served& served = server_.served;
        for (const char* name : {"/a", "/b"}) {
            server_.router.Add(
                name, {"GET"}, name,
                [&served, name](http::Request&) {
                    served.Record(name);
                    return http::Response::Html("ok");
                },
                http::Router::Pace::kQuick);
        }
        // A quick handler that takes a moment: a pipeline of them lasts long
        // enough for another connection's request to come while it is served.
        server_.router.Add(
            "/slow", {"GET"}, "slow",
            [&served](http::Request&) {
                std::this_thread::sleep_for(200us);
                served.Record("/slow");
                return http::Response::Html("ok");
            },
            http::Router::Pace::kQuick);
        server_.router.Add("/wait", {"GET"}, "wait", [&served](http::Request&) {
            served.Record("/wait");
            std::unique_lock<std::mutex> lock(served.mutex);
            served.changed.wait(lock, [&served] { return served.released; });
            return http::Response::Html("waited");
        });
        server_.loops = new http::ConnectionLoops(1, server_.service, server_.table);
    }

    // A client connection that the loop serves.
    tcp::socket Connect() {
        tcp::socket client(context_);
        client.connect(acceptor_.local_endpoint());
        tcp::socket server(server_.context);
        acceptor_.accept(server);
        http::ConnectionTable::Handle place;
        EXPECT_TRUE(server_.table.Admit("127.0.0.1", server.native_handle(), place));
        EXPECT_TRUE(server_.loops->Adopt(std::move(server), "127.0.0.1", place));
        return client;
    }

    static std::string Get(const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
    }

    // Reads `count` answers from `client`; the bodies, in order.
    static std::vector<std::string> Answers(tcp::socket& client, std::size_t count) {
        std::vector<std::string> bodies;
        asio::streambuf in;
        while (bodies.size() < count) {
            const std::size_t head = asio::read_until(client, in, "\r\n\r\n");
            std::string text(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + head);
            in.consume(head);
            const std::size_t at = text.find("Content-Length: ") + 16;
            const std::size_t length = std::stoul(text.substr(at));
            if (in.size() < length) {
                asio::read(client, in, asio::transfer_exactly(length - in.size()));
            }
            bodies.emplace_back(asio::buffers_begin(in.data()),
                                asio::buffers_begin(in.data()) + length);
            in.consume(length);
        }
        return bodies;
    }

    bool WaitUntilServed(const std::string& name) {
        std::unique_lock<std::mutex> lock(server_.served.mutex);
        const auto& names = server_.served.names;
        return server_.served.changed.wait_for(
            lock, 10s, [&] { return std::find(names.begin(), names.end(), name) != names.end(); });
    }
    void Release() {
        const std::lock_guard<std::mutex> lock(server_.served.mutex);
        server_.served.released = true;
        server_.served.changed.notify_all();
    }
    std::vector<std::string> ServedSoFar() {
        const std::lock_guard<std::mutex> lock(server_.served.mutex);
        return server_.served.names;
    }

    asio::io_context context_;
    tcp::acceptor acceptor_;
    LoopServer& server_ = *new LoopServer;
};

// A connection answered and parked is served again when its next request
// comes, as often as it comes, and other connections between.
TEST_F(ConnectionLoopsTest, AParkedConnectionIsServedAgainWhenItsNextRequestComes) {
    tcp::socket first = Connect();
    tcp::socket second = Connect();
    for (int round = 0; round < 3; ++round) {
        asio::write(first, asio::buffer(Get("/a")));
        EXPECT_EQ(Answers(first, 1), std::vector<std::string>{"ok"});
        std::this_thread::sleep_for(20ms);
        asio::write(second, asio::buffer(Get("/b") + Get("/b")));
        EXPECT_EQ(Answers(second, 2), (std::vector<std::string>{"ok", "ok"}));
    }
}

// A handler that may wait takes the connection to a thread of its own: the
// loop serves the others meanwhile, and once answered the connection comes
// back and is served by the loop again.
TEST_F(ConnectionLoopsTest, AConnectionThatMustWaitLeavesTheLoopAndComesBack) {
    tcp::socket waiting = Connect();
    tcp::socket other = Connect();
    asio::write(waiting, asio::buffer(Get("/wait")));
    ASSERT_TRUE(WaitUntilServed("/wait"));
    asio::write(other, asio::buffer(Get("/a")));
    EXPECT_EQ(Answers(other, 1), std::vector<std::string>{"ok"}) << "the loop went on";
    Release();
    EXPECT_EQ(Answers(waiting, 1), std::vector<std::string>{"waited"});
    asio::write(waiting, asio::buffer(Get("/b")));
    EXPECT_EQ(Answers(waiting, 1), std::vector<std::string>{"ok"}) << "back in the loop";
    asio::write(other, asio::buffer(Get("/a")));
    EXPECT_EQ(Answers(other, 1), std::vector<std::string>{"ok"});
}

// A client that pipelines many requests, its buffer always holding the next
// one begun, has its turn of a few requests like any other: a connection of
// the same loop is answered long before the pipeline's end.
TEST_F(ConnectionLoopsTest, APipelineWithARequestAlwaysBegunGivesOthersTheirTurn) {
    tcp::socket flood = Connect();
    tcp::socket other = Connect();
    constexpr int kPipelined = 2000;  // at least 0.4 s of answers
    std::string pipeline;
    for (int i = 0; i < kPipelined; ++i) {
        pipeline += Get("/slow");
    }
    pipeline += "GET /slow HTTP/1.1\r\nHo";  // the next begun, never ended
    asio::write(flood, asio::buffer(pipeline));
    while (ServedSoFar().size() < http::kRequestsPerTurn) {
        std::this_thread::yield();
    }
    asio::write(other, asio::buffer(Get("/b")));
    ASSERT_TRUE(WaitUntilServed("/b"));
    const std::vector<std::string> served = ServedSoFar();
    const auto at = std::find(served.begin(), served.end(), "/b") - served.begin();
    EXPECT_LT(at, kPipelined / 2) << "the other connection waited for the pipeline";
    EXPECT_EQ(Answers(other, 1), std::vector<std::string>{"ok"});
}

// A connection that sends nothing for the idle time is closed by the loop's
// sweep, while one that keeps asking stays open all along.
TEST_F(ConnectionLoopsTest, TheSweepClosesIdleConnectionsAndKeepsBusyOnes) {
    tcp::socket idle = Connect();
    tcp::socket busy = Connect();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start <
           http::kIdleTimeout + 2 * http::kLoopSweepInterval) {
        asio::write(busy, asio::buffer(Get("/a")));
        ASSERT_EQ(Answers(busy, 1), std::vector<std::string>{"ok"}) << "a busy one stays open";
        std::this_thread::sleep_for(http::kIdleTimeout / 4);
    }
    // The idle one is closed by now, or soon on a busy machine; a read that
    // would wait says it is open still (would_block).
    char byte = 0;
    boost::system::error_code ec;
    idle.non_blocking(true);
    const auto until = std::chrono::steady_clock::now() + http::kIdleTimeout;
    do {
        std::this_thread::sleep_for(10ms);
        idle.read_some(asio::buffer(&byte, 1), ec);
    } while (ec == asio::error::would_block && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(ec, asio::error::eof) << "the idle one was closed: " << ec.message();
}

}  // namespace
