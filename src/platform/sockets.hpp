// Connected sockets in non-blocking mode: waiting on one, sending to one,
// ending one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace platform {

// The native socket handle type, wide enough for both systems.
using SocketHandle = std::uintptr_t;

enum class SocketWait { kRead, kWrite };

// Waits until a read from (or a write to) `socket` would not block, or the
// socket has failed: true; false once `timeout` has passed first.
bool WaitForSocket(SocketHandle socket, SocketWait direction, std::chrono::milliseconds timeout);

enum class SendResult { kSent, kWouldBlock, kFailed };

// One send of up to `n` bytes; `sent` tells how many went (kSent), or `ec`
// why none could (kFailed). A moment's shortage of buffers is waited out.
SendResult SendSome(SocketHandle socket, const char* data, std::size_t n, std::size_t& sent,
                    std::error_code& ec);

// Readies a listening socket before it is bound: on POSIX, address reuse,
// so a restart can bind while the last run's connections sit in TIME_WAIT.
// On Windows nothing: there SO_REUSEADDR would let a second copy share the
// port, and a plain bind already succeeds past TIME_WAIT.
void PrepareListener(SocketHandle socket);

// Ends both directions of `socket` now, so a thread waiting on it wakes and
// sees the end; the socket itself stays open until its owner closes it.
void ShutdownSocket(SocketHandle socket);

}  // namespace platform
