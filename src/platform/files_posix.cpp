#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.hpp"
#include "platform/posix_common.hpp"

namespace platform {

using posix::LastError;

void InputFile::Close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

InputFile InputFile::OpenOnce(const std::string& path, std::error_code& ec) {
    InputFile file;
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
    // nothing for the regular files that are kept.
    int fd = posix::OpenAnyLength(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ec = LastError();
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = LastError();
        ::close(fd);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        ::close(fd);
        return file;
    }
    file.handle_ = fd;
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    file.mtimeNs_ = posix::ModificationNs(st);
    ec.clear();
    return file;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t n,
                              std::error_code& ec) {
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ec = LastError();
            return 0;
        }
        ec.clear();
        return static_cast<std::size_t>(got);
    }
}

#if defined(__linux__)
bool InputFile::SendBySystem(ConnectedSocket& socket, std::uint64_t offset, std::uint64_t length,
                             std::chrono::milliseconds stall, TransferMeter& meter,
                             std::error_code& ec) {
    const int out = static_cast<int>(socket.Handle());
    // A large file leaves in full segments when corked, which keeps a single
    // download steady; small answers skip the two extra calls.
    struct Cork {
        int fd;
        explicit Cork(int socket) : fd(socket) { Set(1); }
        ~Cork() { Set(0); }
        void Set(int flag) const { ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &flag, sizeof flag); }
    };
    std::optional<Cork> cork;
    if (length > (256u << 10)) {
        cork.emplace(out);
    }
    // A blocking sendfile would return only once its whole piece had gone
    // (or its time was up): non-blocking, each call gives what fitted, so
    // the meter sees the file move and the rate floor can act.
    struct NonBlocking {
        int fd;
        int flags;
        explicit NonBlocking(int socket) : fd(socket), flags(::fcntl(fd, F_GETFL)) {
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
        ~NonBlocking() { ::fcntl(fd, F_SETFL, flags); }
    } nonBlocking(out);
    off_t position = static_cast<off_t>(offset);
    while (length > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        ssize_t sent = ::sendfile(out, static_cast<int>(handle_), &position, chunk);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!posix::WaitForSocket(out, POLLOUT, stall)) {
                ec = std::make_error_code(std::errc::timed_out);
                return true;
            }
            continue;
        }
        if (sent < 0) {
            ec = LastError();
            return true;
        }
        if (sent == 0) {
            // The file shrank under us: the answer can no longer be completed.
            ec = std::make_error_code(std::errc::io_error);
            return true;
        }
        length -= static_cast<std::uint64_t>(sent);
        if (!meter.Moved(static_cast<std::uint64_t>(sent))) {
            ec = std::make_error_code(std::errc::timed_out);
            return true;
        }
    }
    return true;
}
#else
bool InputFile::SendBySystem(ConnectedSocket&, std::uint64_t, std::uint64_t,
                             std::chrono::milliseconds, TransferMeter&, std::error_code&) {
    return false;
}
#endif

namespace {

// Whether the file ends in a line end, or is empty.
bool EndsInLineEnd(int fd, off_t size) {
    if (size == 0) {
        return true;
    }
    char last = 0;
    return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

}  // namespace

void AppendRecord(const std::string& path, std::string_view bytes, std::error_code& ec) {
    // Read access to look at the last byte; a log the program may only
    // write to is appended to unlooked.
    bool readable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        ec = LastError();
        return;
    }
    ec.clear();
    struct stat before {};
    const bool measured = ::fstat(fd, &before) == 0;
    std::string mended;
    if (measured && readable && !EndsInLineEnd(fd, before.st_size)) {
        // The tail of a record torn by a crash ends its line here.
        mended.reserve(bytes.size() + 1);
        mended += '\n';
        mended += bytes;
        bytes = mended;
    }
    if (!measured) {
        ec = LastError();
    } else if (!posix::WriteAll(fd, bytes.data(), bytes.size())) {
        ec = LastError();
    } else if (::fdatasync(fd) != 0) {
        // An acknowledged message must survive a crash of the PC.
        ec = LastError();
    }
    if (ec && measured) {
        // A full disk can take part of the bytes: cut them off again, so the
        // file holds only what was appended whole.
        [[maybe_unused]] const int cut = ::ftruncate(fd, before.st_size);
    }
    if (::close(fd) != 0 && !ec) {
        ec = LastError();
        [[maybe_unused]] const int cut = ::truncate(path.c_str(), before.st_size);
    }
}

void WriteWholeFile(const std::string& path, std::string_view bytes, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec = LastError();
        return;
    }
    ec.clear();
    if (!posix::WriteAll(fd, bytes.data(), bytes.size())) {
        ec = LastError();
    }
    if (::close(fd) != 0 && !ec) {
        ec = LastError();
    }
}

namespace posix {

namespace {

// Closes a folder opened on the way, keeping the errno of what failed.
void CloseFolder(int folder) {
    if (folder != AT_FDCWD) {
        const int error = errno;
        ::close(folder);
        errno = error;
    }
}

}  // namespace

int OpenAnyLength(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG) {
        return fd;
    }
    // Stretches well under PATH_MAX, cut after a separator; a name is at
    // most NAME_MAX (255) bytes, so there is always one.
    constexpr std::size_t kStretch = 2048;
    int folder = AT_FDCWD;
    std::size_t begin = 0;
    while (path.size() - begin > kStretch) {
        const std::size_t cut = path.rfind('/', begin + kStretch);
        if (cut == std::string::npos || cut < begin) {
            CloseFolder(folder);
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string stretch = cut == 0 ? std::string("/") : path.substr(begin, cut - begin);
        fd = ::openat(folder, stretch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        CloseFolder(folder);
        if (fd < 0) {
            return fd;
        }
        folder = fd;
        begin = cut + 1;
    }
    fd = ::openat(folder, path.c_str() + begin, flags);
    CloseFolder(folder);
    return fd;
}

}  // namespace posix

bool ShortOfResources(const std::error_code& ec) {
    return ec.category() == std::generic_category() &&
           (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOMEM);
}

FileInfo Stat(const std::string& path) {
    FileInfo info;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENAMETOOLONG) {
            return info;
        }
        const int fd = posix::OpenAnyLength(path, O_PATH | O_CLOEXEC);
        const bool known = fd >= 0 && ::fstat(fd, &st) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!known) {
            return info;
        }
    }
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtimeNs = posix::ModificationNs(st);
    return info;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace platform
