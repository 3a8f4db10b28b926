// Taking connections from a listening socket, each with its peer's address.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include "platform/sockets.hpp"

namespace platform {

// A connection taken from a listening socket: its socket, which the taker
// owns no more, and its peer's numeric address (an IPv4-mapped IPv6 one as
// IPv4, as the access lines show it).
struct AcceptedConnection {
    SocketHandle socket = 0;
    std::string peer;
};

// Takes the connections of one non-blocking listening socket. The peer's
// address comes with each, from the accept itself: under Wine asking a
// socket for it (getpeername) is a trip to the wine server under the lock
// every thread's socket call takes, and with 256 connections busy the
// accepting thread waited there milliseconds a connection, so new
// connections were started at 120 a second instead of over 500 (Windows
// takes them with AcceptEx, whose buffer holds both addresses; POSIX with
// accept, which gives the peer's).
class ConnectionTaker {
  public:
    explicit ConnectionTaker(SocketHandle listener);
    ~ConnectionTaker();
    ConnectionTaker(const ConnectionTaker&) = delete;
    ConnectionTaker& operator=(const ConnectionTaker&) = delete;

    // A queued connection, without waiting: true with it in `into`; false
    // with operation_would_block in `ec` when none is queued (then Wait),
    // or with the system's error (too_many_files_open when out of
    // descriptors).
    bool Take(AcceptedConnection& into, std::error_code& ec);
    // Waits until a connection may be queued, or at most `timeout`: false
    // once an interrupt arrived (see InterruptRequested), true otherwise.
    bool Wait(std::chrono::milliseconds timeout);

  private:
    SocketHandle listener_;
    // Windows: the accept under way between calls.
    struct Pending;
    std::unique_ptr<Pending> pending_;
};

}  // namespace platform
