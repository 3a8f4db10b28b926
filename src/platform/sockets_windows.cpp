#include <algorithm>

#include "platform/sockets.hpp"
#include "platform/windows_common.hpp"

namespace platform {

namespace {

enum class PeekWait { kReady, kTimedOut, kUnavailable };

// Waits for a read with a blocking one-byte peek under SO_RCVTIMEO, so the
// wait is on this socket alone. Under Wine, waits in WSAPoll cost more the
// more of them are pending (as if the Wine server walked them all on every
// socket event): with 3,000 idle connections, their clients closing them at
// once froze serving for 114 s (16 s with 1,500), where this wait releases
// all 3,000 in 1.4 s. On Windows a blocking receive that times out leaves
// the connection in an indeterminate state (SO_RCVTIMEO in the setsockopt
// documentation); every read timeout here ends the connection, so nothing
// reads from it after that.
PeekWait WaitToReadByPeeking(SOCKET socket, std::chrono::milliseconds timeout) {
    u_long blocking = 0;
    if (::ioctlsocket(socket, FIONBIO, &blocking) != 0) {
        return PeekWait::kUnavailable;
    }
    // 0 would mean no limit at all.
    const DWORD limit = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 1, 0x7FFFFFFF));
    PeekWait result = PeekWait::kUnavailable;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit) == 0) {
        char byte = 0;
        const int got = ::recv(socket, &byte, 1, MSG_PEEK);
        const int error = got == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        result = error == WSAETIMEDOUT     ? PeekWait::kTimedOut
                 : error == WSAEWOULDBLOCK ? PeekWait::kUnavailable
                                           : PeekWait::kReady;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        // Left blocking, a later read could wait without limit: end it now.
        return PeekWait::kTimedOut;
    }
    return result;
}

}  // namespace

bool WaitForSocket(SocketHandle socket, SocketWait direction, std::chrono::milliseconds timeout) {
    if (direction == SocketWait::kRead) {
        const PeekWait peeked = WaitToReadByPeeking(static_cast<SOCKET>(socket), timeout);
        if (peeked != PeekWait::kUnavailable) {
            return peeked == PeekWait::kReady;
        }
    }
    WSAPOLLFD fd{};
    fd.fd = static_cast<SOCKET>(socket);
    fd.events = direction == SocketWait::kRead ? POLLRDNORM : POLLWRNORM;
    const int ready = ::WSAPoll(&fd, 1, static_cast<INT>(std::max<long long>(timeout.count(), 0)));
    return ready != 0;
}

SendResult SendSome(SocketHandle socket, const char* data, std::size_t n, std::size_t& sent,
                    std::error_code& ec) {
    const int piece = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
    for (;;) {
        const int got = ::send(static_cast<SOCKET>(socket), data, piece, 0);
        if (got > 0) {
            sent = static_cast<std::size_t>(got);
            return SendResult::kSent;
        }
        const int error = got == 0 ? WSAECONNRESET : ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            return SendResult::kWouldBlock;
        }
        // Transient: the system is short of buffers for a moment.
        if (error == WSAEINTR || error == WSAENOBUFS) {
            ::Sleep(1);
            continue;
        }
        ec = std::error_code(error, std::system_category());
        return SendResult::kFailed;
    }
}

// "Using SO_REUSEADDR and SO_EXCLUSIVEADDRUSE" (Winsock docs): with
// SO_REUSEADDR a second socket may bind a port in use, and which of them
// gets a connection is not defined: two copies of the program would split
// the requests. SO_EXCLUSIVEADDRUSE is not set either: the same page says a
// socket bound with it cannot be bound again until the connections it
// accepted are gone, which would fail a restart right after Ctrl+C. A plain
// bind fails while another socket listens on the port, and succeeds once
// the old listener is closed (KB 307175, since Windows 2000), as Go and
// Python's asyncio rely on.
void PrepareListener(SocketHandle) {}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

}  // namespace platform
