// Taking connections from a listening socket, each with its peer's address.
#pragma once
#include <chrono>
#include <string>
#include <system_error>

#include "platform/sockets.hpp"

namespace platform {

// A connection taken from a listening socket: its socket, which the taker
// owns no more, and its peer's numeric IPv4 address as the access lines
// show it ("-" for any other kind).
struct AcceptedConnection {
    SocketHandle socket = 0;
    std::string peer;
};

// Takes the connections of one non-blocking listening socket, each with
// its peer's address from the accept itself (POSIX accept4, Winsock
// accept), which on Linux saves a getpeername and under Wine asks nothing
// more than getpeername did.
class ConnectionTaker {
  public:
    explicit ConnectionTaker(SocketHandle listener) : listener_(listener) {}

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
};

// The numeric form ("192.168.1.40") of the four octets at `address`, an
// IPv4 address in network order (the listener is IPv4, see http::Listen,
// and so is every peer).
std::string DottedQuad(const void* address);

}  // namespace platform
