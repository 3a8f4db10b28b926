// A client socket as a Channel: reads and writes block like ordinary
// socket calls but give up after a set time without progress.
//
// Asio's blocking calls cannot do this (they meet a socket timeout's "would
// block" by polling again with no limit), so the reads and writes go through
// platform::ConnectedSocket, which blocks under socket timeouts itself.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "http/channel.hpp"
#include "http/limits.hpp"
#include "platform/sockets.hpp"

namespace http {

// The loop's thread that serves a connection, which the connection lets go
// of before its first wait: the loop goes on in another thread, and this
// one is the connection's own.
class LoopThread {
  public:
    virtual void Leave() = 0;

  protected:
    ~LoopThread() = default;
};

class SocketChannel : public Channel, private LoopSeat {
  public:
    SocketChannel(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds writeTimeout);

    void SetReadTimeout(std::chrono::milliseconds timeout) override { readTimeout_ = timeout; }
    void SetRateFloor(platform::RateFloor* floor) override { floor_ = floor; }
    void SendFile(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                  platform::TransferMeter meter, std::error_code& ec) override;
    void ShutdownSend() override;

    // Served from now on by `thread`, a loop's, until it is let go of; null:
    // by a thread of its own.
    void ServeInLoop(LoopThread* thread) {
        thread_ = thread;
        servedByLoop_ = thread != nullptr;
        mayHaveMore_ = true;
    }
    LoopSeat* Seat() override { return servedByLoop_ ? this : nullptr; }

  protected:
    std::size_t ReadSome(boost::asio::mutable_buffer buffer, boost::beast::error_code& ec) override;
    std::size_t WriteSome(const boost::asio::const_buffer* pieces, std::size_t count,
                          boost::beast::error_code& ec) override;

  private:
    bool InLoop() const override { return thread_ != nullptr; }
    void Leave() override;
    std::size_t ReadArrived(boost::asio::mutable_buffer buffer,
                            boost::beast::error_code& ec) override;
    bool MayHaveMore() const override { return mayHaveMore_; }

    // `n` bytes moved, unless the rate floor finds the transfer too slow.
    std::size_t Progressed(std::size_t n, boost::beast::error_code& ec);

    boost::asio::ip::tcp::socket& socket_;
    platform::ConnectedSocket connected_;
    std::chrono::milliseconds writeTimeout_;
    std::chrono::milliseconds readTimeout_ = kIdleTimeout;
    platform::RateFloor* floor_ = nullptr;
    LoopThread* thread_ = nullptr;
    bool servedByLoop_ = false;
    bool mayHaveMore_ = true;
};

}  // namespace http
