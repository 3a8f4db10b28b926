#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/posix_common.hpp"
#include "platform/sockets.hpp"

namespace platform {

bool WaitForSocket(SocketHandle socket, SocketWait direction, std::chrono::milliseconds timeout) {
    pollfd fd{static_cast<int>(socket),
              static_cast<short>(direction == SocketWait::kRead ? POLLIN : POLLOUT), 0};
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return ready != 0;
        }
    }
}

SendResult SendSome(SocketHandle socket, const char* data, std::size_t n, std::size_t& sent,
                    std::error_code& ec) {
    for (;;) {
        const ssize_t got = ::send(static_cast<int>(socket), data, n, MSG_NOSIGNAL);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return SendResult::kWouldBlock;
        }
        if (got <= 0) {
            ec = got < 0 ? posix::LastError() : std::make_error_code(std::errc::connection_reset);
            return SendResult::kFailed;
        }
        sent = static_cast<std::size_t>(got);
        return SendResult::kSent;
    }
}

void PrepareListener(SocketHandle socket) {
    const int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

}  // namespace platform
