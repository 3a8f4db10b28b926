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

// What a connection served by a loop's thread calls before its first wait:
// the loop goes on in another thread, and this one is the connection's own.
class LoopSeat {
  public:
    virtual void Leave() = 0;
    // The thread's block for small files (Channel::SmallFileBlock).
    virtual std::string& SmallFileBlock() = 0;

  protected:
    ~LoopSeat() = default;
};

class SocketChannel : public Channel {
  public:
    SocketChannel(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds writeTimeout);

    void SetReadTimeout(std::chrono::milliseconds timeout) override { readTimeout_ = timeout; }
    void SetRateFloor(platform::RateFloor* floor) override { floor_ = floor; }
    void SendFile(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                  platform::TransferMeter meter, std::error_code& ec) override;
    void ShutdownSend() override;

    // Served from now on by a loop's thread, which `seat` lets go of.
    void ServeInLoop(LoopSeat* seat) {
        seat_ = seat;
        servedByLoop_ = seat != nullptr;
        mayHaveMore_ = true;
    }
    bool InLoop() const override { return seat_ != nullptr; }
    bool ServedByLoop() const override { return servedByLoop_; }
    void LeaveLoop() override;
    bool MayHaveMore() const override { return mayHaveMore_; }
    std::string* SmallFileBlock() override { return seat_ ? &seat_->SmallFileBlock() : nullptr; }

  protected:
    std::size_t ReadSome(boost::asio::mutable_buffer buffer, boost::beast::error_code& ec) override;
    std::size_t WriteSome(const boost::asio::const_buffer* pieces, std::size_t count,
                          boost::beast::error_code& ec) override;
    std::size_t ReadNow(boost::asio::mutable_buffer buffer, boost::beast::error_code& ec) override;

  private:
    // `n` bytes moved, unless the rate floor finds the transfer too slow.
    std::size_t Progressed(std::size_t n, boost::beast::error_code& ec);

    boost::asio::ip::tcp::socket& socket_;
    platform::ConnectedSocket connected_;
    std::chrono::milliseconds writeTimeout_;
    std::chrono::milliseconds readTimeout_ = kIdleTimeout;
    platform::RateFloor* floor_ = nullptr;
    LoopSeat* seat_ = nullptr;
    bool servedByLoop_ = false;
    bool mayHaveMore_ = true;
};

}  // namespace http
