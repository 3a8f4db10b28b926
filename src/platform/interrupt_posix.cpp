#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/interrupt.hpp"

namespace platform {

namespace {

std::atomic<bool> gInterrupted{false};
// Written once by the signal handler and never emptied, so every waiter
// polling it sees the interrupt.
int gInterruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
    gInterrupted.store(true);
    if (gInterruptPipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(gInterruptPipe[1], &byte, 1);
    }
}

}  // namespace

void InstallInterruptHandler() {
    if (gInterruptPipe[0] < 0 && ::pipe(gInterruptPipe) == 0) {
        ::fcntl(gInterruptPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(gInterruptPipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(gInterruptPipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    // A peer that closes early must give a write error, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() {
    return gInterrupted.load();
}

void RestoreDefaultInterrupt() {
    ::signal(SIGINT, SIG_DFL);
}

LineResult ReadLine(std::string& line, bool interruptible) {
    line.clear();
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gInterruptPipe[0], POLLIN, 0}};
        nfds_t count = (interruptible && gInterruptPipe[0] >= 0) ? 2 : 1;
        if (interruptible && gInterrupted.load()) {
            return LineResult::kInterrupted;
        }
        int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LineResult::kEnd;
        }
        if (count == 2 && fds[1].revents != 0) {
            return LineResult::kInterrupted;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return line.empty() ? LineResult::kEnd : LineResult::kLine;
        }
        if (c == '\n') {
            return LineResult::kLine;
        }
        line.push_back(c);
    }
}

bool WaitForConnection(SocketHandle listener, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{static_cast<int>(listener), POLLIN, 0}, {gInterruptPipe[0], POLLIN, 0}};
    nfds_t count = gInterruptPipe[0] >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (gInterrupted.load() || (count == 2 && ready > 0 && fds[1].revents != 0)) {
        return false;
    }
    return true;
}

}  // namespace platform
