#include "platform/accept.hpp"
#include "platform/interrupt.hpp"
#include "platform/windows_calls.hpp"
#include "platform/windows_common.hpp"

// After windows.h (see windows_common.hpp).
// clang-format off
#include <ws2tcpip.h>
// clang-format on

namespace platform {

// accept with room for the address: under Wine that is the same one trip
// for it as getpeername after the accept; AcceptEx, which has the address
// without it, needs a socket of its own created for each connection first,
// which slows refusing a flood from one address.
bool ConnectionTaker::Take(AcceptedConnection& into, std::error_code& ec) {
    for (;;) {
        sockaddr_storage address{};
        int length = sizeof address;
        const SOCKET socket = windows::Accept(static_cast<SOCKET>(listener_),
                                              reinterpret_cast<sockaddr*>(&address), &length);
        if (socket != INVALID_SOCKET) {
            into.socket = static_cast<SocketHandle>(socket);
            into.peer = address.ss_family == AF_INET
                            ? DottedQuad(&reinterpret_cast<const sockaddr_in&>(address).sin_addr)
                            : "-";
            ec.clear();
            return true;
        }
        const int error = ::WSAGetLastError();
        // A client that gave up while its connection waited in the queue.
        if (error == WSAECONNRESET || error == WSAEINTR) {
            continue;
        }
        if (error == WSAEWOULDBLOCK) {
            ec = std::make_error_code(std::errc::operation_would_block);
        } else if (error == WSAEMFILE || error == WSAENOBUFS) {
            // Out of sockets or their buffers: out of descriptors elsewhere.
            ec = std::make_error_code(std::errc::too_many_files_open);
        } else {
            ec = std::error_code(error, std::system_category());
        }
        return false;
    }
}

bool ConnectionTaker::Wait(std::chrono::milliseconds timeout) {
    return WaitForConnection(listener_, timeout);
}

}  // namespace platform
