// A client socket as a Channel: reads and writes block like ordinary
// socket calls but give up after a set time without progress.
//
// Socket timeouts (SO_RCVTIMEO) cannot do this under Asio: its blocking calls
// meet the timeout's "would block" by polling again with no limit. So the
// socket runs in non-blocking mode and the waiting happens here. That mode is
// also set explicitly because Windows hands accepted sockets the listener's.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "http/channel.hpp"
#include "http/limits.hpp"
#include "platform/sockets.hpp"

namespace http {

class SocketChannel : public Channel {
  public:
    SocketChannel(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds writeTimeout);

    void SetReadTimeout(std::chrono::milliseconds timeout) override { readTimeout_ = timeout; }
    void SetRateFloor(platform::RateFloor* floor) override { floor_ = floor; }
    void SendFile(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                  platform::TransferMeter meter, std::error_code& ec) override;
    void ShutdownSend() override;
    void ExpectAWait() override { waitFirst_ = true; }

  protected:
    std::size_t ReadSome(boost::asio::mutable_buffer buffer, boost::beast::error_code& ec) override;
    std::size_t WriteSome(const boost::asio::const_buffer* pieces, std::size_t count,
                          boost::beast::error_code& ec) override;

  private:
    platform::SocketHandle Native();
    template <class Attempt>
    std::size_t Retry(platform::SocketWait direction, std::chrono::milliseconds timeout,
                      boost::beast::error_code& ec, Attempt attempt);

    boost::asio::ip::tcp::socket& socket_;
    std::chrono::milliseconds writeTimeout_;
    std::chrono::milliseconds readTimeout_ = kIdleTimeout;
    platform::RateFloor* floor_ = nullptr;
    bool waitFirst_ = false;
};

}  // namespace http
