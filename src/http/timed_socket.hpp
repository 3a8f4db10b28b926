// A client connection whose reads and writes block like ordinary socket
// calls but give up after a set time without progress.
//
// Socket timeouts (SO_RCVTIMEO) cannot do this under Asio: its blocking calls
// meet the timeout's "would block" by polling again with no limit. So the
// socket runs in non-blocking mode and the waiting happens here. That mode is
// also set explicitly because Windows hands accepted sockets the listener's.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>

#include "http/limits.hpp"
#include "platform/rate_floor.hpp"
#include "platform/sockets.hpp"

namespace http {

class TimedSocket {
  public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    TimedSocket(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds writeTimeout)
        : socket_(socket), writeTimeout_(writeTimeout) {
        socket_.non_blocking(true);
    }

    // The longest wait of each later read for its first byte.
    void SetReadTimeout(std::chrono::milliseconds timeout) { readTimeout_ = timeout; }
    // While set, reads and writes fail with timed_out once `floor` finds the
    // transfer too slow; nothing while a header is awaited.
    void SetRateFloor(platform::RateFloor* floor) { floor_ = floor; }

    platform::SocketHandle native() {
        return static_cast<platform::SocketHandle>(socket_.native_handle());
    }
    executor_type get_executor() { return socket_.get_executor(); }

    // Fails with boost::asio::error::timed_out when nothing arrives in time.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        return Retry(platform::SocketWait::kRead, readTimeout_, ec,
                     [&] { return socket_.read_some(buffers, ec); });
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        return Retry(platform::SocketWait::kWrite, writeTimeout_, ec,
                     [&] { return socket_.write_some(buffers, ec); });
    }

    // The throwing forms that Beast's and Asio's stream checks ask for.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        return OrThrow([&](boost::system::error_code& ec) { return read_some(buffers, ec); });
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        return OrThrow([&](boost::system::error_code& ec) { return write_some(buffers, ec); });
    }

  private:
    template <class Call>
    static std::size_t OrThrow(Call call) {
        boost::system::error_code ec;
        const std::size_t n = call(ec);
        if (ec) {
            throw boost::system::system_error(ec);
        }
        return n;
    }

    template <class Attempt>
    std::size_t Retry(platform::SocketWait direction, std::chrono::milliseconds timeout,
                      boost::system::error_code& ec, Attempt attempt) {
        for (;;) {
            const std::size_t n = attempt();
            if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) {
                if (!ec && floor_ && !floor_->Moved(n)) {
                    ec = boost::asio::error::timed_out;
                    return 0;
                }
                return n;
            }
            if (!platform::WaitForSocket(native(), direction, timeout)) {
                ec = boost::asio::error::timed_out;
                return 0;
            }
        }
    }

    boost::asio::ip::tcp::socket& socket_;
    std::chrono::milliseconds writeTimeout_;
    std::chrono::milliseconds readTimeout_ = kIdleTimeout;
    platform::RateFloor* floor_ = nullptr;
};

}  // namespace http
