// Sockets: a connected one's timed reads and writes, readying a listening
// one, ending one.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace platform {

// The native socket handle type, wide enough for both systems.
using SocketHandle = std::uintptr_t;

// One piece of what a send carries.
struct SendPiece {
    const void* data;
    std::size_t size;
};

// A connected socket's reads and writes, each waiting at most a given time.
// The socket blocks, under SO_RCVTIMEO and SO_SNDTIMEO (set only when the
// time changes), so a read or a write that has to wait is one call, which
// waits on this socket alone: no poll before a read on Linux, and under
// Wine, where each Winsock call is a trip to the wine server, no peek with
// the mode switched around it (figures: bench/README.md, "Sittings",
// 2026-12-27 and 2026-12-28). Every call that times out is the
// connection's last: on Windows a timed-out call leaves the socket in an
// indeterminate state (SO_RCVTIMEO in the documentation of the SOL_SOCKET
// options), and the caller ends it.
class ConnectedSocket {
  public:
    // At most this many bytes go to one send: a blocking send returns once
    // all it was given is buffered, and its timeout bounds the whole call,
    // so a client that takes an answer slowly but steadily is not cut off,
    // and the caller sees progress (and its rate floor) between sends.
    static constexpr std::size_t kMostPerSend = 64 * 1024;

    // Puts `handle` in the mode these calls need (Windows hands an accepted
    // socket the listener's).
    explicit ConnectedSocket(SocketHandle handle);

    SocketHandle Handle() const { return handle_; }

    // Receives up to `n` bytes once some have arrived: their count, 0 once
    // the peer has ended its side; timed_out in `ec` when nothing came
    // within `timeout`.
    std::size_t Receive(char* data, std::size_t n, std::chrono::milliseconds timeout,
                        std::error_code& ec);

    // Sends the first bytes of `pieces` (at most kMostPerSend): their count,
    // at least one; timed_out in `ec` when there was no room for any within
    // `timeout`. A moment's shortage of system buffers is waited out.
    std::size_t Send(const SendPiece* pieces, std::size_t count, std::chrono::milliseconds timeout,
                     std::error_code& ec);

    // The same without waiting, for a connection served by a thread that
    // serves many (see ReadinessSet): operation_would_block in `ec` when
    // the call would have to wait. Where there are no such sets, every call
    // would.
    std::size_t ReceiveNow(char* data, std::size_t n, std::error_code& ec);
    std::size_t SendNow(const SendPiece* pieces, std::size_t count, std::error_code& ec);

  private:
    SocketHandle handle_;
    // What SO_RCVTIMEO and SO_SNDTIMEO were last set to.
    std::chrono::milliseconds receiveTimeout_{-1};
    std::chrono::milliseconds sendTimeout_{-1};
};

// Hands the first bytes of `pieces`, at most ConnectedSocket::kMostPerSend
// in all and `most` pieces, to `add(data, size)`: a system's own vector of
// buffers is filled so. Gives how many pieces were handed.
template <class Add>
std::size_t FirstBytesOf(const SendPiece* pieces, std::size_t count, std::size_t most, Add add) {
    std::size_t used = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count && used < most && total < ConnectedSocket::kMostPerSend;
         ++i) {
        const std::size_t size = std::min(pieces[i].size, ConnectedSocket::kMostPerSend - total);
        if (size > 0) {
            add(pieces[i].data, size);
            ++used;
            total += size;
        }
    }
    return used;
}

// Readies a listening socket before it is bound: on POSIX, address reuse,
// so a restart can bind while the last run's connections sit in TIME_WAIT.
// On Windows nothing: there SO_REUSEADDR would let a second copy share the
// port, and a plain bind already succeeds past TIME_WAIT.
void PrepareListener(SocketHandle socket);

// Closes `socket`, which no one else holds.
void CloseSocket(SocketHandle socket);

// Ends both directions of `socket` now, so a thread waiting on it wakes and
// sees the end; the socket itself stays open until its owner closes it.
void ShutdownSocket(SocketHandle socket);

}  // namespace platform
