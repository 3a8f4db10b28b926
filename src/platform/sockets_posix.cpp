#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix_common.hpp"
#include "platform/sockets.hpp"

namespace platform {

namespace {

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

std::error_code TimedOut() {
    return std::make_error_code(std::errc::timed_out);
}

// Sets SO_RCVTIMEO or SO_SNDTIMEO when it differs from what it was last set
// to; a zero time would mean no limit at all, so it is at least 1 ms.
bool SetTimeout(int fd, int option, std::chrono::milliseconds timeout,
                std::chrono::milliseconds& current) {
    if (timeout == current) {
        return true;
    }
    const long long ms = std::max<long long>(timeout.count(), 1);
    const timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit) != 0) {
        current = std::chrono::milliseconds(-1);
        return false;
    }
    current = timeout;
    return true;
}

// One sendmsg of the first bytes of `pieces` (see FirstBytesOf): the count
// sent (0 only when there was nothing to send), or -1 with errno. An interrupted
// call is made again; so is one the system is short of buffers for a moment
// for, after a pause, unless `flags` say not to wait.
ssize_t SendFirstBytes(int fd, const SendPiece* pieces, std::size_t count, int flags) {
    iovec vectors[64];
    msghdr message{};
    message.msg_iov = vectors;
    FirstBytesOf(pieces, count, std::size(vectors), [&](const void* data, std::size_t size) {
        vectors[message.msg_iovlen++] = {const_cast<void*>(data), size};
    });
    if (message.msg_iovlen == 0) {
        return 0;
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, flags | MSG_NOSIGNAL);
        const bool shortage = sent < 0 && (errno == ENOBUFS || errno == ENOMEM);
        if (shortage && !(flags & MSG_DONTWAIT)) {
            ::usleep(1000);
            continue;
        }
        if (sent >= 0 || errno != EINTR) {
            return sent;
        }
    }
}

}  // namespace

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

ConnectedSocket::ConnectedSocket(SocketHandle handle) : handle_(handle) {
    const int fd = static_cast<int>(handle);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

std::size_t ConnectedSocket::Receive(char* data, std::size_t n, std::chrono::milliseconds timeout,
                                     std::error_code& ec) {
    const int fd = static_cast<int>(handle_);
    ec.clear();
    if (!SetTimeout(fd, SO_RCVTIMEO, timeout, receiveTimeout_)) {
        ec = posix::LastError();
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
        ec = WouldBlock() ? TimedOut() : posix::LastError();
        return 0;
    }
}

std::size_t ConnectedSocket::Send(const SendPiece* pieces, std::size_t count,
                                  std::chrono::milliseconds timeout, std::error_code& ec) {
    const int fd = static_cast<int>(handle_);
    ec.clear();
    if (!SetTimeout(fd, SO_SNDTIMEO, timeout, sendTimeout_)) {
        ec = posix::LastError();
        return 0;
    }
    // A send the timeout cuts short gives what went; one that could send
    // nothing in the time fails with EAGAIN.
    const ssize_t sent = SendFirstBytes(fd, pieces, count, 0);
    if (sent >= 0) {
        return static_cast<std::size_t>(sent);
    }
    ec = WouldBlock() ? TimedOut() : posix::LastError();
    return 0;
}

std::size_t ConnectedSocket::ReceiveNow(char* data, std::size_t n, std::error_code& ec) {
    ec.clear();
    for (;;) {
        const ssize_t got = ::recv(static_cast<int>(handle_), data, n, MSG_DONTWAIT);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            ec = WouldBlock() ? std::make_error_code(std::errc::operation_would_block)
                              : posix::LastError();
            return 0;
        }
    }
}

std::size_t ConnectedSocket::SendNow(const SendPiece* pieces, std::size_t count,
                                     std::error_code& ec) {
    ec.clear();
    const ssize_t sent = SendFirstBytes(static_cast<int>(handle_), pieces, count, MSG_DONTWAIT);
    if (sent >= 0) {
        return static_cast<std::size_t>(sent);
    }
    // A shortage of buffers is waited out by the blocking call.
    const bool wait = WouldBlock() || errno == ENOBUFS || errno == ENOMEM;
    ec = wait ? std::make_error_code(std::errc::operation_would_block) : posix::LastError();
    return 0;
}

void PrepareListener(SocketHandle socket) {
    const int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void CloseSocket(SocketHandle socket) {
    ::close(static_cast<int>(socket));
}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

}  // namespace platform
