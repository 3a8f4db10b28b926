#include "server/serve_loop.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "platform/platform.hpp"
#include "server/access_log.hpp"
#include "server/connection.hpp"
#include "server/server.hpp"

namespace http_server {

namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Past this many open connections, new ones wait in the listen queue.
constexpr std::ptrdiff_t kMaxConnections = 4096;
using ConnectionSlots = std::counting_semaphore<kMaxConnections>;
}  // namespace

void Serve(const std::string& address, std::int64_t port, const Router& router,
           std::string banner) {
    if (port < 0 || port > 65535) {
        throw std::out_of_range("port out of range: " + std::to_string(port));
    }
    // Connection threads may outlive this function until the process ends,
    // so everything they touch lives as long as the process.
    auto* context = new asio::io_context;
    tcp::acceptor acceptor(*context);
    const tcp::endpoint endpoint(asio::ip::make_address_v4(address),
                                 static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    if (platform::InterruptRequested()) {
        throw StartInterrupted();
    }
    acceptor.non_blocking(true);

    auto* log = new AccessLog;
    if (!banner.empty()) {
        // Written by the log's own thread: a slow console never holds up serving.
        log->AddText(std::move(banner));
    }
    auto* slots = new ConnectionSlots(kMaxConnections);
    const auto listener = static_cast<platform::SocketHandle>(acceptor.native_handle());
    for (;;) {
        if (!platform::WaitForConnection(listener, std::chrono::milliseconds(500))) {
            break;
        }
        if (!slots->try_acquire_for(std::chrono::milliseconds(200))) {
            continue;
        }
        auto socket = std::make_shared<tcp::socket>(*context);
        boost::system::error_code ec;
        acceptor.accept(*socket, ec);
        if (ec) {
            slots->release();
            if (ec != asio::error::would_block && ec != asio::error::try_again) {
                // Out of descriptors or memory: let connections finish first.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            continue;
        }
        const bool started = platform::StartDetachedThread([socket, &router, log, slots] {
            try {
                ServeConnection(std::move(*socket), router, *log);
            } catch (...) {
                // A connection's failure never ends the server.
            }
            slots->release();
        });
        if (!started) {
            slots->release();
        }
    }
    acceptor.close();
    log->Flush();
}

}  // namespace http_server
