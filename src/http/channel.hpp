// A client connection as the engine reads and writes it. The connection
// loop and the body reader know only this, so they run over a socket in
// the server and over an in-memory channel in the unit tests.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/rate_floor.hpp"

namespace http {

// A connection's seat in a connection loop, whose thread serves many
// connections between their requests: while it sits in the loop it takes
// what it can without waiting, and before its first call that would wait
// it leaves (Leave) and goes on in that thread, its own from then on, until
// its next wait for a request, which the loop's watch waits for again.
class LoopSeat {
  public:
    // Whether it sits in the loop still, not gone to a thread of its own.
    virtual bool InLoop() const = 0;
    virtual void Leave() = 0;
    // Reads what has arrived, and fails with would_block instead of waiting.
    virtual std::size_t ReadArrived(boost::asio::mutable_buffer buffer,
                                    boost::beast::error_code& ec) = 0;
    // False once a read took less than it had room for: what had arrived
    // is all read, and the loop's watch tells of more.
    virtual bool MayHaveMore() const = 0;

  protected:
    ~LoopSeat() = default;
};

class Channel {
  public:
    virtual ~Channel() = default;

    // The longest wait of each later read for its first byte; a read that
    // waits longer fails with boost::asio::error::timed_out.
    virtual void SetReadTimeout(std::chrono::milliseconds timeout) = 0;
    // While set, reads and writes fail with timed_out once `floor` finds the
    // transfer too slow; nothing while a header is awaited.
    virtual void SetRateFloor(platform::RateFloor* floor) = 0;
    // Sends `length` bytes of `file` from `offset` as (part of) an answer.
    virtual void SendFile(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                          platform::TransferMeter meter, std::error_code& ec) = 0;
    // No more answers: the client sees the end of the connection, while
    // what it still sends can be read.
    virtual void ShutdownSend() = 0;

    // Where a loop serves this connection (see LoopSeat); null elsewhere.
    virtual LoopSeat* Seat() { return nullptr; }

    // The synchronous stream operations that Beast's parser and Asio's
    // write call (SyncReadStream, SyncWriteStream).
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::mutable_buffer piece(*it);
            if (piece.size() > 0) {
                return ReadSome(piece, ec);
            }
        }
        ec = {};
        return 0;
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& ec) {
        // At most this many pieces go to one write; the caller writes on.
        constexpr std::size_t kPieces = 16;
        std::array<boost::asio::const_buffer, kPieces> pieces;
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kPieces; ++it) {
            pieces[count++] = boost::asio::const_buffer(*it);
        }
        return WriteSome(pieces.data(), count, ec);
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        boost::beast::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) {
            throw boost::system::system_error(ec);
        }
        return n;
    }

    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        boost::beast::error_code ec;
        const std::size_t n = write_some(buffers, ec);
        if (ec) {
            throw boost::system::system_error(ec);
        }
        return n;
    }

  protected:
    // Reads at least one byte into `buffer`, or fails (end of stream,
    // timed_out, a reset).
    virtual std::size_t ReadSome(boost::asio::mutable_buffer buffer,
                                 boost::beast::error_code& ec) = 0;
    // Writes at least one byte of the `count` pieces, or fails.
    virtual std::size_t WriteSome(const boost::asio::const_buffer* pieces, std::size_t count,
                                  boost::beast::error_code& ec) = 0;
};

}  // namespace http
