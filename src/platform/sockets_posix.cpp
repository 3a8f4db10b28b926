#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

#include "platform/posix_common.hpp"
#include "platform/sockets.hpp"

namespace platform {

bool posix::WaitForSocket(int socket, short events, std::chrono::milliseconds timeout) {
    pollfd fd{socket, events, 0};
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

namespace {

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

std::error_code TimedOut() {
    return std::make_error_code(std::errc::timed_out);
}

}  // namespace

ConnectedSocket::ConnectedSocket(SocketHandle handle) : handle_(handle) {
    const int fd = static_cast<int>(handle);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::size_t ConnectedSocket::Receive(char* data, std::size_t n, std::chrono::milliseconds timeout,
                                     bool expectWait, std::error_code& ec) {
    const int fd = static_cast<int>(handle_);
    ec.clear();
    if (expectWait && !posix::WaitForSocket(fd, POLLIN, timeout)) {
        ec = TimedOut();
        return 0;
    }
    for (;;) {
        const ssize_t got = ::recv(fd, data, n, 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        if (!WouldBlock()) {
            ec = posix::LastError();
            return 0;
        }
        if (!posix::WaitForSocket(fd, POLLIN, timeout)) {
            ec = TimedOut();
            return 0;
        }
    }
}

std::size_t ConnectedSocket::Send(const SendPiece* pieces, std::size_t count,
                                  std::chrono::milliseconds timeout, std::error_code& ec) {
    const int fd = static_cast<int>(handle_);
    ec.clear();
    // As many pieces as Asio gathers into one call (IOV_MAX is 1024 on
    // Linux and the BSDs).
    iovec vectors[64];
    const std::size_t used = std::min<std::size_t>(count, std::size(vectors));
    for (std::size_t i = 0; i < used; ++i) {
        vectors[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = used;
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent > 0) {
            return static_cast<std::size_t>(sent);
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == ENOBUFS || errno == ENOMEM)) {
            // Transient: the system is short of buffers for a moment.
            ::usleep(1000);
            continue;
        }
        if (sent < 0 && !WouldBlock()) {
            ec = posix::LastError();
            return 0;
        }
        if (sent == 0) {
            ec = std::make_error_code(std::errc::connection_reset);
            return 0;
        }
        if (!posix::WaitForSocket(fd, POLLOUT, timeout)) {
            ec = TimedOut();
            return 0;
        }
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
