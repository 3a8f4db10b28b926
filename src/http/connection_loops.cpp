#include "http/connection_loops.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "http/limits.hpp"
#include "http/socket_channel.hpp"
#include "platform/process.hpp"
#include "platform/readiness.hpp"

namespace http {

namespace {

using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The most woken connections a loop's thread takes at once.
constexpr std::size_t kWokenAtOnce = platform::ReadinessSet::kMostAtOnce;

}  // namespace

// A connection between its requests: what a loop keeps of it.
struct LoopConnection {
    LoopConnection(tcp::socket s, std::string peer, ConnectionTable& table,
                   ConnectionTable::Handle handle)
        : socket(std::move(s)),
          place(table, handle),
          client(std::move(peer)),
          channel(socket, kTransferTimeout),
          buffer(RequestBuffer()) {}

    tcp::socket socket;
    // After the socket, so the place is freed before the socket closes.
    TablePlace place;
    std::string client;
    SocketChannel channel;
    boost::beast::flat_buffer buffer;
    // Stored before the connection is watched and loaded by the thread
    // that the watch wakes: what the thread before it wrote is seen.
    std::atomic<bool> watched{false};
};

class ConnectionLoop {
  public:
    explicit ConnectionLoop(const Service& service) : service_(service) {}

    const Service& service() const { return service_; }
    platform::ReadinessSet& set() { return set_; }

    // Has a thread run the loop, first serving `woken` (then cleared): a
    // spare one, or a new one; false when none could be started.
    bool StartRunner(std::vector<LoopConnection*>& woken);
    // Waits as a spare thread; true with `woken` when it is to run the loop.
    bool WaitAsSpare(std::vector<LoopConnection*>& woken);
    // Takes `connection` into the watch (again); false when it cannot be.
    bool Watch(LoopConnection* connection);
    // Takes `connection` out of the watch, for a thread of its own.
    void Unwatch(LoopConnection* connection);
    // Ends a connection (watched or not).
    void End(LoopConnection* connection);
    // Ends the watched connections idle past kIdleTimeout, once a sweep
    // interval.
    void EndIdle();

  private:
    const Service& service_;
    platform::ReadinessSet set_;
    std::mutex mutex_;
    std::unordered_set<LoopConnection*> watched_;
    // When EndIdle looks next: not at every wake, which under load would
    // walk every watched connection for each few requests.
    Clock::time_point nextSweep_{};
    std::mutex spareMutex_;
    std::condition_variable spareWake_;
    std::size_t spares_ = 0;
    std::optional<std::vector<LoopConnection*>> handed_;
};

namespace {

// The thread that runs a loop: it serves the woken connections one after
// another, then waits for more. It leaves the loop with a connection that
// has to wait (LoopSeat::Leave), and a new thread runs the loop on.
class Runner final : public LoopThread {
  public:
    Runner(ConnectionLoop& loop, std::vector<LoopConnection*> woken)
        : loop_(loop), woken_(std::move(woken)) {}

    void Run() {
        void* tags[kWokenAtOnce];
        for (;;) {
            while (!woken_.empty()) {
                LoopConnection* connection = woken_.back();
                woken_.pop_back();
                if (!Serve(connection)) {
                    return;
                }
            }
            loop_.EndIdle();
            // Connections that had their turn with a request begun in their
            // buffer, which no watch tells of, are served after those woken.
            const std::size_t n = loop_.set().Wait(
                tags, kWokenAtOnce,
                again_.empty() ? kLoopSweepInterval : std::chrono::milliseconds(0));
            woken_.swap(again_);
            for (std::size_t i = 0; i < n; ++i) {
                auto* connection = static_cast<LoopConnection*>(tags[i]);
                connection->watched.load(std::memory_order_acquire);
                if (std::find(woken_.begin(), woken_.end(), connection) == woken_.end()) {
                    woken_.push_back(connection);
                }
            }
        }
    }

    void Leave() override {
        loop_.Unwatch(serving_);
        // The thread that runs the loop on serves those that had their turn
        // too, after the woken ones.
        woken_.insert(woken_.begin(), again_.begin(), again_.end());
        again_.clear();
        if (loop_.StartRunner(woken_)) {
            left_ = true;
        } else {
            // No thread for the loop: this one serves the connection to its
            // next wait for a request and runs the loop on, which waits so.
            keptAway_ = true;
        }
    }

  private:
    // False when this thread has left the loop.
    bool Serve(LoopConnection* connection) {
        serving_ = connection;
        left_ = false;
        keptAway_ = false;
        connection->channel.ServeInLoop(this);
        Served served = Served::kEnded;
        try {
            served = ServeRequests(connection->channel, connection->buffer, connection->client,
                                   loop_.service(),
                                   [connection](bool idle) { connection->place.SetIdle(idle); });
        } catch (...) {
            // A connection's failure ends it alone.
        }
        connection->channel.ServeInLoop(nullptr);
        const bool away = left_ || keptAway_;
        if (served == Served::kParked && !away && connection->buffer.size() > 0) {
            again_.push_back(connection);
            return true;
        }
        if (served == Served::kParked && (!away || loop_.Watch(connection))) {
            return !left_;
        }
        if (!away) {
            loop_.Unwatch(connection);
        }
        loop_.End(connection);
        return !left_;
    }

    ConnectionLoop& loop_;
    std::vector<LoopConnection*> woken_;
    std::vector<LoopConnection*> again_;
    LoopConnection* serving_ = nullptr;
    // Left the loop, which another thread runs now.
    bool left_ = false;
    // Taken out of the watch for a wait, with no thread to run the loop.
    bool keptAway_ = false;
};

}  // namespace

bool ConnectionLoop::StartRunner(std::vector<LoopConnection*>& woken) {
    {
        std::lock_guard<std::mutex> lock(spareMutex_);
        if (spares_ > 0 && !handed_) {
            handed_ = std::move(woken);
            woken.clear();
            spareWake_.notify_one();
            return true;
        }
    }
    auto* loop = this;
    std::vector<LoopConnection*> handed = woken;
    const bool started = platform::StartDetachedThread(
        [loop, handed = std::move(handed)]() mutable {
            do {
                Runner runner(*loop, std::move(handed));
                runner.Run();
            } while (loop->WaitAsSpare(handed));
        },
        kThreadStack);
    if (started) {
        woken.clear();
    }
    return started;
}

bool ConnectionLoop::WaitAsSpare(std::vector<LoopConnection*>& woken) {
    std::unique_lock<std::mutex> lock(spareMutex_);
    if (spares_ >= kSpareThreads) {
        return false;
    }
    ++spares_;
    spareWake_.wait_for(lock, kSpareThreadWait, [this] { return handed_.has_value(); });
    --spares_;
    if (!handed_) {
        return false;
    }
    woken = std::move(*handed_);
    handed_.reset();
    return true;
}

bool ConnectionLoop::Watch(LoopConnection* connection) {
    const auto socket = static_cast<platform::SocketHandle>(connection->socket.native_handle());
    std::lock_guard<std::mutex> lock(mutex_);
    connection->watched.store(true, std::memory_order_release);
    if (!set_.Watch(socket, connection)) {
        return false;
    }
    watched_.insert(connection);
    return true;
}

void ConnectionLoop::Unwatch(LoopConnection* connection) {
    const auto socket = static_cast<platform::SocketHandle>(connection->socket.native_handle());
    std::lock_guard<std::mutex> lock(mutex_);
    set_.Forget(socket);
    watched_.erase(connection);
}

void ConnectionLoop::End(LoopConnection* connection) {
    delete connection;
}

// Only the thread running the loop calls this, between its waits: no
// watched connection is being served then.
void ConnectionLoop::EndIdle() {
    const auto now = Clock::now();
    if (now < nextSweep_) {
        return;
    }
    nextSweep_ = now + kLoopSweepInterval;
    const auto since = now - kIdleTimeout;
    std::vector<LoopConnection*> idle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (LoopConnection* connection : watched_) {
            if (connection->place.IdleSince(since)) {
                idle.push_back(connection);
            }
        }
    }
    for (LoopConnection* connection : idle) {
        Unwatch(connection);
        End(connection);
    }
}

bool ConnectionLoops::Available() {
    return platform::ReadinessSet::Available();
}

ConnectionLoops::ConnectionLoops(std::size_t count, const Service& service, ConnectionTable& table)
    : table_(table) {
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        loops_.push_back(std::make_unique<ConnectionLoop>(service));
        std::vector<LoopConnection*> none;
        if (!loops_.back()->StartRunner(none)) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "cannot start a connection loop");
        }
    }
}

ConnectionLoops::~ConnectionLoops() = default;

bool ConnectionLoops::Adopt(tcp::socket socket, std::string client, ConnectionTable::Handle place) {
    auto* connection = new LoopConnection(std::move(socket), std::move(client), table_, place);
    boost::system::error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);
    ConnectionLoop& loop = *loops_[next_++ % loops_.size()];
    if (!loop.Watch(connection)) {
        delete connection;
        return false;
    }
    return true;
}

}  // namespace http
