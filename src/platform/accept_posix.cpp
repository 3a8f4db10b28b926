#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/accept.hpp"
#include "platform/interrupt.hpp"
#include "platform/posix_common.hpp"

namespace platform {

bool ConnectionTaker::Take(AcceptedConnection& into, std::error_code& ec) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = ::accept4(static_cast<int>(listener_), reinterpret_cast<sockaddr*>(&address),
                                 &length, SOCK_CLOEXEC);
        if (fd >= 0) {
            into.socket = static_cast<SocketHandle>(fd);
            into.peer = address.ss_family == AF_INET
                            ? DottedQuad(&reinterpret_cast<const sockaddr_in&>(address).sin_addr)
                            : "-";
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
