#include <algorithm>

#include "platform/accept.hpp"
#include "platform/interrupt.hpp"
#include "platform/windows_common.hpp"

// After windows.h (see windows_common.hpp).
// clang-format off
#include <mswsock.h>
#include <ws2tcpip.h>
// clang-format on

namespace platform {

namespace {

// Room for each address in AcceptEx's buffer: "at least 16 bytes more than
// the maximum address length for the transport protocol in use" (AcceptEx).
constexpr DWORD kAddressRoom = sizeof(sockaddr_storage) + 16;

std::string PeerText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address && address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address && address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
    }
    return text[0] ? text : "-";
}

// The system's error in the words the caller tests for: out of sockets or
// their buffers reads as out of descriptors elsewhere.
std::error_code SocketError(int error) {
    if (error == WSAEMFILE || error == WSAENOBUFS) {
        return std::make_error_code(std::errc::too_many_files_open);
    }
    return std::error_code(error, std::system_category());
}

// A client that gave up while its connection waited in the queue.
bool GaveUp(int error) {
    return error == WSAECONNRESET || error == ERROR_NETNAME_DELETED;
}

}  // namespace

// The accept under way: the socket AcceptEx connects, and where it writes.
struct ConnectionTaker::Pending {
    SOCKET socket = INVALID_SOCKET;
    bool started = false;
    int family = AF_INET;
    HANDLE done = nullptr;
    OVERLAPPED overlapped{};
    char addresses[2 * kAddressRoom];

    bool Start(SOCKET listener, std::error_code& ec);
};

ConnectionTaker::ConnectionTaker(SocketHandle listener)
    : listener_(listener), pending_(std::make_unique<Pending>()) {
    sockaddr_storage local{};
    int length = sizeof local;
    if (::getsockname(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&local),
                      &length) == 0) {
        pending_->family = local.ss_family;
    }
    pending_->done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// An accept still under way is cancelled, and waited for, before its
// buffer goes ("CancelIoEx": the operation completes, as cancelled).
ConnectionTaker::~ConnectionTaker() {
    Pending& p = *pending_;
    if (p.started) {
        const auto listener = static_cast<SOCKET>(listener_);
        ::CancelIoEx(reinterpret_cast<HANDLE>(listener), &p.overlapped);
        DWORD bytes = 0;
        DWORD flags = 0;
        ::WSAGetOverlappedResult(listener, &p.overlapped, &bytes, TRUE, &flags);
        ::closesocket(p.socket);
    }
    if (p.done) {
        ::CloseHandle(p.done);
    }
}

// Starts an accept into a new socket: it completes at once when a
// connection is queued, and otherwise sets `done` when one comes. No data
// is awaited with it (a receive length of 0).
bool ConnectionTaker::Pending::Start(SOCKET listener, std::error_code& ec) {
    socket = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        ec = SocketError(::WSAGetLastError());
        return false;
    }
    ::ResetEvent(done);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done;
    DWORD bytes = 0;
    if (!::AcceptEx(listener, socket, addresses, 0, kAddressRoom, kAddressRoom, &bytes,
                    &overlapped) &&
        ::WSAGetLastError() != ERROR_IO_PENDING) {
        ec = SocketError(::WSAGetLastError());
        ::closesocket(socket);
        return false;
    }
    started = true;
    return true;
}

bool ConnectionTaker::Take(AcceptedConnection& into, std::error_code& ec) {
    Pending& p = *pending_;
    const auto listener = static_cast<SOCKET>(listener_);
    for (;;) {
        if (!p.started && !p.Start(listener, ec)) {
            return false;
        }
        if (!HasOverlappedIoCompleted(&p.overlapped)) {
            ec = std::make_error_code(std::errc::operation_would_block);
            return false;
        }
        p.started = false;
        DWORD bytes = 0;
        DWORD flags = 0;
        if (!::WSAGetOverlappedResult(listener, &p.overlapped, &bytes, FALSE, &flags)) {
            const int error = ::WSAGetLastError();
            ::closesocket(p.socket);
            if (GaveUp(error)) {
                continue;
            }
            ec = SocketError(error);
            return false;
        }
        // Without this the accepted socket has no addresses of its own for
        // getpeername and shutdown ("SO_UPDATE_ACCEPT_CONTEXT" in the
        // SOL_SOCKET options).
        ::setsockopt(p.socket, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                     reinterpret_cast<const char*>(&listener), sizeof listener);
        sockaddr* local = nullptr;
        sockaddr* remote = nullptr;
        int localLength = 0;
        int remoteLength = 0;
        ::GetAcceptExSockaddrs(p.addresses, 0, kAddressRoom, kAddressRoom, &local, &localLength,
                               &remote, &remoteLength);
        into.socket = static_cast<SocketHandle>(p.socket);
        into.peer = PeerText(remote);
        ec.clear();
        return true;
    }
}

bool ConnectionTaker::Wait(std::chrono::milliseconds timeout) {
    Pending& p = *pending_;
    std::error_code ignored;
    if (!p.done || (!p.started && !p.Start(static_cast<SOCKET>(listener_), ignored))) {
        // Nothing to wait on, or no socket to accept into: wait a moment,
        // as for none queued.
        ::Sleep(static_cast<DWORD>(std::min<long long>(timeout.count(), 100)));
        return !InterruptRequested();
    }
    // In slices, so an interrupt is seen within a tenth of a second.
    auto left = timeout;
    while (!InterruptRequested()) {
        const auto slice = std::min(left, std::chrono::milliseconds(100));
        if (::WaitForSingleObject(p.done, static_cast<DWORD>(slice.count())) == WAIT_OBJECT_0) {
            return !InterruptRequested();
        }
        left -= slice;
        if (left <= std::chrono::milliseconds::zero()) {
            return true;
        }
    }
    return false;
}

}  // namespace platform
