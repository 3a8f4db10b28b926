#include "http/socket_channel.hpp"

#include <boost/asio/error.hpp>
#include <span>
#include <utility>

namespace http {

namespace asio = boost::asio;

SocketChannel::SocketChannel(asio::ip::tcp::socket& socket, std::chrono::milliseconds writeTimeout)
    : socket_(socket), writeTimeout_(writeTimeout) {
    socket_.non_blocking(true);
}

platform::SocketHandle SocketChannel::Native() {
    return static_cast<platform::SocketHandle>(socket_.native_handle());
}

void SocketChannel::SendFile(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                             platform::TransferMeter meter, std::error_code& ec) {
    file.SendTo(Native(), offset, length, writeTimeout_, meter, ec);
}

void SocketChannel::ShutdownSend() {
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

std::size_t SocketChannel::ReadSome(asio::mutable_buffer buffer, boost::beast::error_code& ec) {
    if (std::exchange(waitFirst_, false) &&
        !platform::WaitForSocket(Native(), platform::SocketWait::kRead, readTimeout_)) {
        ec = asio::error::timed_out;
        return 0;
    }
    return Retry(platform::SocketWait::kRead, readTimeout_, ec,
                 [&] { return socket_.read_some(buffer, ec); });
}

std::size_t SocketChannel::WriteSome(const asio::const_buffer* pieces, std::size_t count,
                                     boost::beast::error_code& ec) {
    const std::span<const asio::const_buffer> buffers(pieces, count);
    return Retry(platform::SocketWait::kWrite, writeTimeout_, ec,
                 [&] { return socket_.write_some(buffers, ec); });
}

template <class Attempt>
std::size_t SocketChannel::Retry(platform::SocketWait direction, std::chrono::milliseconds timeout,
                                 boost::beast::error_code& ec, Attempt attempt) {
    for (;;) {
        const std::size_t n = attempt();
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
            if (!ec && floor_ && !floor_->Moved(n)) {
                ec = asio::error::timed_out;
                return 0;
            }
            return n;
        }
        if (!platform::WaitForSocket(Native(), direction, timeout)) {
            ec = asio::error::timed_out;
            return 0;
        }
    }
}

}  // namespace http
