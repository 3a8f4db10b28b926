#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/accept.hpp"
#include "platform/interrupt.hpp"
#include "platform/posix_common.hpp"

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

bool ConnectionTaker::Take(AcceptedConnection& into, std::error_code& ec) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(static_cast<int>(listener_), reinterpret_cast<sockaddr*>(&address),
                                 &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            into.socket = static_cast<SocketHandle>(fd);
            into.peer = PeerText(address);
            ec.clear();
            return true;
        }
        // A connection its client gave up on while it was queued is passed
        // over, as a signal's interruption is (accept(2): ECONNABORTED).
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        ec = errno == EAGAIN || errno == EWOULDBLOCK
                 ? std::make_error_code(std::errc::operation_would_block)
                 : posix::LastError();
        return false;
    }
}

bool ConnectionTaker::Wait(std::chrono::milliseconds timeout) {
    return WaitForConnection(listener_, timeout);
}

}  // namespace platform
