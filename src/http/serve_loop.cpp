#include "http/serve_loop.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "http/connection.hpp"
#include "http/connection_loops.hpp"
#include "http/connection_table.hpp"
#include "http/limits.hpp"
#include "http/socket_channel.hpp"
#include "platform/accept.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/sockets.hpp"

namespace http {

namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The listening socket, non-blocking, readied for a quick restart before
// it is bound (see platform::PrepareListener).
// The port is never reduced into range: one outside it is an error.
void Listen(tcp::acceptor& acceptor, const std::string& address, std::int64_t port) {
    if (port < 0 || port > 65535) {
        throw ListenError(ListenError::Reason::kPortOutOfRange, {},
                          "port out of range: " + std::to_string(port));
    }
    const tcp::endpoint endpoint(asio::ip::make_address_v4(address),
                                 static_cast<unsigned short>(port));
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        platform::PrepareListener(static_cast<platform::SocketHandle>(acceptor.native_handle()));
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (!ec) {
        acceptor.non_blocking(true, ec);
    }
    if (ec) {
        const auto reason = ec == asio::error::address_in_use ? ListenError::Reason::kPortInUse
                                                              : ListenError::Reason::kRefused;
        throw ListenError(reason, std::error_code(ec.value(), std::system_category()),
                          "cannot listen on " + address + ":" + std::to_string(port));
    }
}

// Gives an accepted connection its place and a loop to serve it, or where
// there are none its own thread; past its address's share it is refused,
// closed at once, and others go on.
void StartConnection(tcp::acceptor& acceptor, platform::AcceptedConnection accepted,
                     const Service& service, ConnectionTable& table, ConnectionLoops* loops) {
    // A refused connection is closed before anything else is asked of the
    // system for it: under a flood from one address that is most of them.
    ConnectionTable::Handle place;
    if (!table.Admit(accepted.peer, accepted.socket, place)) {
        platform::CloseSocket(accepted.socket);
        return;
    }
    auto socket = std::make_shared<tcp::socket>(acceptor.get_executor());
    boost::system::error_code ec;
    // The listener is IPv4 (see Listen).
    socket->assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(accepted.socket), ec);
    if (ec) {
        table.Leave(place);
        platform::CloseSocket(accepted.socket);
        return;
    }
    if (loops) {
        loops->Adopt(std::move(*socket), std::move(accepted.peer), place);
        return;
    }
    const bool started = platform::StartDetachedThread(
        [socket, client = std::move(accepted.peer), service = &service, table = &table,
         place]() mutable {
            try {
                ServeConnection(std::move(*socket), std::move(client), *service, *table, place);
            } catch (...) {
                // A connection's failure never ends the server.
            }
        },
        kThreadStack);
    if (!started) {
        table.Leave(place);
    }
}

// The connection cap within the descriptors the system allows.
ConnectionTable* MakeTable(std::uint64_t descriptorLimit) {
    std::size_t cap = kMaxConnections;
    if (descriptorLimit > 0) {
        const std::uint64_t room =
            descriptorLimit > kDescriptorsKept ? descriptorLimit - kDescriptorsKept : 0;
        cap = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(room / kDescriptorsPerConnection, 1, kMaxConnections));
    }
    return new ConnectionTable(cap, std::min(cap, kMaxConnectionsPerClient));
}

// Every descriptor is taken: the one in reserve accepts a connection, which
// gets 503 at once and is closed, so its client learns why instead of
// waiting in the listen queue.
void RefuseForWantOfDescriptors(tcp::acceptor& acceptor, platform::DescriptorReserve& reserve,
                                const std::string& product) {
    reserve.Release();
    tcp::socket socket(acceptor.get_executor());
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (!ec) {
        // The accept loop waits for none of it: the short answer fits the
        // socket's buffer, and only what the client sent already is read.
        try {
            SocketChannel channel(socket, kRefusalWrite);
            EndWithAnswer(channel, Busy(kRetrySoon), product, std::chrono::milliseconds::zero());
        } catch (const std::exception&) {
            // The socket would not even be set up: it is closed unanswered.
        }
    }
    socket.close(ec);
    reserve.Restore();
}

// Accepts while connections are queued and waits only once none is: a wait
// per connection would double the cost of each under a flood, and a listen
// queue that fills drops everyone's connection attempts. Returns true when
// the listener is to move (looked at only between waits), false once the
// operator interrupts.
bool AcceptUntilInterruptedOrMoved(tcp::acceptor& acceptor, const ListenPlace& place,
                                   const Service& service, ConnectionTable& table,
                                   ConnectionLoops* loops, platform::DescriptorReserve& reserve) {
    platform::ConnectionTaker taker(static_cast<platform::SocketHandle>(acceptor.native_handle()));
    while (!platform::InterruptRequested()) {
        if (!table.HasRoom()) {
            // Every place is busy: new connections wait in the listen queue.
            std::this_thread::sleep_for(kSlotWait);
            if (place.MoveAsked()) {
                return true;
            }
            continue;
        }
        platform::AcceptedConnection accepted;
        std::error_code ec;
        if (taker.Take(accepted, ec)) {
            StartConnection(acceptor, std::move(accepted), service, table, loops);
            continue;
        }
        if (ec == std::errc::operation_would_block) {
            if (place.MoveAsked()) {
                return true;
            }
            if (!taker.Wait(kAcceptPoll)) {
                return false;
            }
            continue;
        }
        if (ec == std::errc::too_many_files_open ||
            ec == std::errc::too_many_files_open_in_system) {
            RefuseForWantOfDescriptors(acceptor, reserve, service.product);
        }
        // Out of descriptors or memory: let connections finish first.
        std::this_thread::sleep_for(kAcceptBackoff);
    }
    return false;
}

// Listens on the address asked for, on the same port, and only then closes
// the old listener; connections already taken are served on.
void MoveListener(tcp::acceptor& acceptor, ListenPlace& place, std::int64_t port) {
    const std::optional<std::string> address = place.MoveAsked();
    tcp::acceptor moved(acceptor.get_executor());
    try {
        Listen(moved, address.value_or(""), port);
    } catch (const ListenError& error) {
        place.MoveMade(error.code ? error.code : std::make_error_code(std::errc::invalid_argument));
        return;
    } catch (const std::exception&) {
        place.MoveMade(std::make_error_code(std::errc::invalid_argument));
        return;
    }
    boost::system::error_code ignored;
    acceptor.close(ignored);
    acceptor = std::move(moved);
    place.MoveMade({});
}

}  // namespace

void Serve(ListenPlace& place, std::int64_t port, const Router& router, Observer& observer,
           std::string product) {
    // Connection threads may outlive this function until the process ends,
    // so everything they touch lives as long as the process.
    auto* context = new asio::io_context;
    tcp::acceptor acceptor(*context);
    Listen(acceptor, place.Address(), port);
    if (platform::InterruptRequested()) {
        throw StartInterrupted();
    }
    // Raised before the operator is told the server listens: from then on
    // it takes connections up to the limit it will keep.
    auto* table = MakeTable(platform::RaiseDescriptorLimit());
    observer.Listening();
    place.Opened();
    const auto* service = new Service{router, observer, std::move(product)};
    ConnectionLoops* loops = nullptr;
    if (ConnectionLoops::Available()) {
        // A loop for every two cores: a loop with more connections serves
        // several of them each time it wakes, and the other cores are left
        // to the threads that left a loop for a while and to the access
        // lines (figures: bench/README.md, "Mechanisms").
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        loops = new ConnectionLoops((cores + 1) / 2, *service, *table);
    }
    platform::DescriptorReserve reserve;
    while (AcceptUntilInterruptedOrMoved(acceptor, place, *service, *table, loops, reserve)) {
        MoveListener(acceptor, place, port);
    }
    place.Closed();
    acceptor.close();
    observer.Stopped();
}

}  // namespace http
