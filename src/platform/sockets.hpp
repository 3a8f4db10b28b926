// Sockets: a connected one's timed reads and writes, readying a listening
// one, ending one.
#pragma once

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
// Every call that times out is the connection's last: on Windows a timed-out
// call leaves the socket in an indeterminate state (SO_RCVTIMEO in the
// documentation of the SOL_SOCKET options), and the caller ends it.
//
// POSIX: the socket is non-blocking and the waits are poll's.
// Windows: the socket blocks, under SO_RCVTIMEO and SO_SNDTIMEO, set only
// when the time changes. A wait then costs no call of its own: under Wine
// each Winsock call is a trip to the wine server, and waiting in a peek
// with the mode switched around it took 41 such trips a small request
// where a blocking receive takes 22 (4 KiB over keep-alive, 20-25 % more
// requests a second). A blocking wait is also on this socket alone (see
// sockets_windows.cpp).
class ConnectedSocket {
  public:
    // Puts `handle` in the mode these calls need.
    explicit ConnectedSocket(SocketHandle handle);

    SocketHandle Handle() const { return handle_; }

    // Receives up to `n` bytes once some have arrived: their count, 0 once
    // the peer has ended its side; timed_out in `ec` when nothing came
    // within `timeout`. `expectWait` says the caller expects to wait (it
    // has just answered): POSIX then waits before it reads instead of
    // making a read that finds nothing.
    std::size_t Receive(char* data, std::size_t n, std::chrono::milliseconds timeout,
                        bool expectWait, std::error_code& ec);

    // Sends the first bytes of `pieces`, at least one: their count;
    // timed_out in `ec` when there was no room for any within `timeout`. A
    // moment's shortage of system buffers is waited out.
    std::size_t Send(const SendPiece* pieces, std::size_t count, std::chrono::milliseconds timeout,
                     std::error_code& ec);

  private:
    SocketHandle handle_;
    // What SO_RCVTIMEO and SO_SNDTIMEO were last set to (Windows).
    std::chrono::milliseconds receiveTimeout_{-1};
    std::chrono::milliseconds sendTimeout_{-1};
};

// Readies a listening socket before it is bound: on POSIX, address reuse,
// so a restart can bind while the last run's connections sit in TIME_WAIT.
// On Windows nothing: there SO_REUSEADDR would let a second copy share the
// port, and a plain bind already succeeds past TIME_WAIT.
void PrepareListener(SocketHandle socket);

// Ends both directions of `socket` now, so a thread waiting on it wakes and
// sees the end; the socket itself stays open until its owner closes it.
void ShutdownSocket(SocketHandle socket);

}  // namespace platform
