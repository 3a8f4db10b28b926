#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/posix_common.hpp"
#include "platform/readiness.hpp"

namespace platform {

bool ReadinessSet::Available() {
    return true;
}

ReadinessSet::ReadinessSet() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(posix::LastError(), "epoll_create1");
    }
    handle_ = fd;
}

ReadinessSet::~ReadinessSet() {
    ::close(static_cast<int>(handle_));
}

// Level-triggered: a socket that still has bytes after its thread went on
// to others is reported again by the next wait, so nothing is left unread.
bool ReadinessSet::Watch(SocketHandle socket, void* tag) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.ptr = tag;
    return ::epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_ADD, static_cast<int>(socket),
                       &event) == 0;
}

void ReadinessSet::Forget(SocketHandle socket) {
    ::epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_DEL, static_cast<int>(socket), nullptr);
}

std::size_t ReadinessSet::Wait(void** tags, std::size_t most, std::chrono::milliseconds timeout) {
    epoll_event events[kMostAtOnce];
    const int asked = static_cast<int>(std::min(most, kMostAtOnce));
    const int ready =
        ::epoll_wait(static_cast<int>(handle_), events, asked, static_cast<int>(timeout.count()));
    if (ready <= 0) {
        return 0;
    }
    for (int i = 0; i < ready; ++i) {
        tags[i] = events[i].data.ptr;
    }
    return static_cast<std::size_t>(ready);
}

}  // namespace platform
