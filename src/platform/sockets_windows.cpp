#include <algorithm>

#include "platform/sockets.hpp"
#include "platform/windows_common.hpp"

namespace platform {

namespace {

std::error_code TimedOut() {
    return std::make_error_code(std::errc::timed_out);
}

std::error_code LastSocketError(int error) {
    return std::error_code(error, std::system_category());
}

// Sets SO_RCVTIMEO or SO_SNDTIMEO (a DWORD of milliseconds, where 0 would
// mean no limit at all) when it differs from what it was last set to.
bool SetTimeout(SOCKET socket, int option, std::chrono::milliseconds timeout,
                std::chrono::milliseconds& current) {
    if (timeout == current) {
        return true;
    }
    const DWORD limit = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 1, 0x7FFFFFFF));
    if (::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&limit),
                     sizeof limit) != 0) {
        current = std::chrono::milliseconds(-1);
        return false;
    }
    current = timeout;
    return true;
}

// A moment's shortage of system buffers, waited out.
bool Transient(int error) {
    return error == WSAEINTR || error == WSAENOBUFS;
}

}  // namespace

// A blocking read waits on this socket alone. Under Wine, waits in WSAPoll
// cost more the more of them are pending (as if the Wine server walked them
// all on every socket event): with 3,000 idle connections, their clients
// closing them at once froze serving for 114 s (16 s with 1,500); blocking
// reads release all 3,000 in about 1.5 s.
ConnectedSocket::ConnectedSocket(SocketHandle handle) : handle_(handle) {
    u_long blocking = 0;
    ::ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &blocking);
}

std::size_t ConnectedSocket::Receive(char* data, std::size_t n, std::chrono::milliseconds timeout,
                                     std::error_code& ec) {
    const SOCKET socket = static_cast<SOCKET>(handle_);
    ec.clear();
    if (!SetTimeout(socket, SO_RCVTIMEO, timeout, receiveTimeout_)) {
        ec = LastSocketError(::WSAGetLastError());
        return 0;
    }
    const int piece = static_cast<int>(std::min<std::size_t>(n, 1u << 30));
    for (;;) {
        const int got = ::recv(socket, data, piece, 0);
        if (got != SOCKET_ERROR) {
            return static_cast<std::size_t>(got);
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR) {
            continue;
        }
        ec = error == WSAETIMEDOUT ? TimedOut() : LastSocketError(error);
        return 0;
    }
}

std::size_t ConnectedSocket::Send(const SendPiece* pieces, std::size_t count,
                                  std::chrono::milliseconds timeout, std::error_code& ec) {
    const SOCKET socket = static_cast<SOCKET>(handle_);
    ec.clear();
    if (!SetTimeout(socket, SO_SNDTIMEO, timeout, sendTimeout_)) {
        ec = LastSocketError(::WSAGetLastError());
        return 0;
    }
    WSABUF buffers[64];
    DWORD used = 0;
    FirstBytesOf(pieces, count, std::size(buffers), [&](const void* data, std::size_t size) {
        buffers[used].buf = static_cast<CHAR*>(const_cast<void*>(data));
        buffers[used].len = static_cast<ULONG>(size);
        ++used;
    });
    if (used == 0) {
        return 0;
    }
    for (;;) {
        DWORD sent = 0;
        if (::WSASend(socket, buffers, used, &sent, 0, nullptr, nullptr) == 0) {
            if (sent > 0) {
                return sent;
            }
            ec = std::make_error_code(std::errc::connection_reset);
            return 0;
        }
        const int error = ::WSAGetLastError();
        if (Transient(error)) {
            ::Sleep(1);
            continue;
        }
        ec = error == WSAETIMEDOUT ? TimedOut() : LastSocketError(error);
        return 0;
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
// Connections are served by threads of their own here (no ReadinessSet):
// nothing is taken without waiting.
std::size_t ConnectedSocket::ReceiveNow(char*, std::size_t, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_would_block);
    return 0;
}

std::size_t ConnectedSocket::SendNow(const SendPiece*, std::size_t, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_would_block);
    return 0;
}

void PrepareListener(SocketHandle) {}

void CloseSocket(SocketHandle socket) {
    ::closesocket(static_cast<SOCKET>(socket));
}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

}  // namespace platform
