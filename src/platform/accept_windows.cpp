#include "platform/accept.hpp"
#include "platform/interrupt.hpp"
#include "platform/windows_common.hpp"

// After windows.h (see windows_common.hpp).
// clang-format off
#include <ws2tcpip.h>
// clang-format on

namespace platform {

namespace {

std::string PeerText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
    }
    return text[0] ? text : "-";
}

}  // namespace

// accept with room for the address: under Wine that is the same one trip
// for it as getpeername after the accept; AcceptEx, which has the address
// without it, made each connection a socket of its own to create first,
// and refusing a flood from one address a third slower.
bool ConnectionTaker::Take(AcceptedConnection& into, std::error_code& ec) {
    for (;;) {
        sockaddr_storage address{};
        int length = sizeof address;
        const SOCKET socket = ::accept(static_cast<SOCKET>(listener_),
                                       reinterpret_cast<sockaddr*>(&address), &length);
        if (socket != INVALID_SOCKET) {
            into.socket = static_cast<SocketHandle>(socket);
            into.peer = PeerText(address);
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
