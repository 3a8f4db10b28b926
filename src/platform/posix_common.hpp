// What the POSIX files of this folder share. Included only by the
// *_posix.cpp files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/clock.hpp"

namespace platform::posix {

inline std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

// Writes all `n` bytes to `fd`, going on after interrupted and short
// writes; false (with errno set) once a write fails or makes no progress.
inline bool WriteAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// Waits until `socket` is ready for `events` (POLLIN, POLLOUT) or has
// failed: true; false once `timeout` has passed first (sockets_posix.cpp).
bool WaitForSocket(int socket, short events, std::chrono::milliseconds timeout);

// open(2) for a path of any length: past what the kernel resolves at once
// (PATH_MAX, 4,096 bytes: a deep share of long Chinese names), the path is
// opened a stretch at a time, each relative to the folder before it
// (files_posix.cpp).
int OpenAnyLength(const std::string& path, int flags);

inline std::int64_t ModificationNs(const struct stat& st) {
    return SaturatedNanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace platform::posix
