#include "http/socket_channel.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <utility>

namespace http {

namespace asio = boost::asio;

SocketChannel::SocketChannel(asio::ip::tcp::socket& socket, std::chrono::milliseconds writeTimeout)
    : socket_(socket),
      connected_(static_cast<platform::SocketHandle>(socket.native_handle())),
      writeTimeout_(writeTimeout) {}

namespace {

// The system's answer in the words Beast's callers test for.
boost::beast::error_code ChannelError(const std::error_code& ec) {
    if (ec == std::errc::timed_out) {
        return asio::error::timed_out;
    }
    return boost::beast::error_code(ec.value(), boost::system::system_category());
}

}  // namespace

void SocketChannel::SendFile(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                             platform::TransferMeter meter, std::error_code& ec) {
    // A file past the small ones takes a while: it is sent from a thread of
    // its own.
    Leave();
    file.SendTo(connected_, offset, length, writeTimeout_, meter, ec);
}

void SocketChannel::Leave() {
    if (LoopThread* thread = std::exchange(thread_, nullptr)) {
        thread->Leave();
    }
}

void SocketChannel::ShutdownSend() {
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

std::size_t SocketChannel::ReadArrived(asio::mutable_buffer buffer, boost::beast::error_code& ec) {
    std::error_code failure;
    const std::size_t n =
        connected_.ReceiveNow(static_cast<char*>(buffer.data()), buffer.size(), failure);
    if (failure == std::errc::operation_would_block) {
        mayHaveMore_ = false;
        ec = asio::error::would_block;
        return 0;
    }
    if (failure) {
        ec = ChannelError(failure);
        return 0;
    }
    mayHaveMore_ = n == buffer.size();
    if (n == 0 && buffer.size() > 0) {
        ec = asio::error::eof;
        return 0;
    }
    return Progressed(n, ec);
}

std::size_t SocketChannel::ReadSome(asio::mutable_buffer buffer, boost::beast::error_code& ec) {
    if (thread_) {
        const std::size_t n = ReadArrived(buffer, ec);
        if (ec != asio::error::would_block) {
            return n;
        }
        Leave();
    }
    std::error_code failure;
    const std::size_t n =
        connected_.Receive(static_cast<char*>(buffer.data()), buffer.size(), readTimeout_, failure);
    if (failure) {
        ec = ChannelError(failure);
        return 0;
    }
    if (n == 0 && buffer.size() > 0) {
        ec = asio::error::eof;
        return 0;
    }
    return Progressed(n, ec);
}

std::size_t SocketChannel::WriteSome(const asio::const_buffer* pieces, std::size_t count,
                                     boost::beast::error_code& ec) {
    platform::SendPiece sending[16];
    const std::size_t used = std::min(count, std::size(sending));
    for (std::size_t i = 0; i < used; ++i) {
        sending[i] = {pieces[i].data(), pieces[i].size()};
    }
    std::error_code failure;
    if (thread_) {
        const std::size_t sentNow = connected_.SendNow(sending, used, failure);
        if (failure != std::errc::operation_would_block) {
            if (failure) {
                ec = ChannelError(failure);
                return 0;
            }
            return Progressed(sentNow, ec);
        }
        Leave();
    }
    const std::size_t n = connected_.Send(sending, used, writeTimeout_, failure);
    if (failure) {
        ec = ChannelError(failure);
        return 0;
    }
    return Progressed(n, ec);
}

std::size_t SocketChannel::Progressed(std::size_t n, boost::beast::error_code& ec) {
    if (floor_ && !floor_->Moved(n)) {
        ec = asio::error::timed_out;
        return 0;
    }
    ec = {};
    return n;
}

}  // namespace http
