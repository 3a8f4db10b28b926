#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/accept.hpp"
#include "platform/interrupt.hpp"
#include "platform/posix_common.hpp"

namespace platform {

namespace {

// The listener is IPv4 (see http::Listen), and so is every peer.
std::string PeerText(const sockaddr_storage& address) {
    char text[INET_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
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
