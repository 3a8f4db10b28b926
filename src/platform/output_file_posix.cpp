#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/posix_common.hpp"

namespace platform {

using posix::LastError;

// O_TMPFILE makes a file with no name in `folder`: a killed run leaves
// nothing behind. File systems without it (FAT, some network ones) refuse
// it, and the named file is made instead. /proc/self/fd is how the file is
// linked in at the commit without privileges (linkat with AT_EMPTY_PATH
// needs CAP_DAC_READ_SEARCH), so without /proc the named file is made too.
bool OutputFile::CreateUnnamed(const std::string& folder, std::error_code& ec) {
    ec.clear();
#if defined(O_TMPFILE)
    if (::access("/proc/self/fd", X_OK) != 0) {
        return false;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return false;
        }
        ec = LastError();
        return false;
    }
    // The lock says "being written" to a sweep once the file has a name; it
    // dies with the process.
    ::flock(fd, LOCK_EX);
    handle_ = fd;
    return true;
#else
    (void)folder;
    return false;
#endif
}

OutputFile::Created OutputFile::CreateNamed(const std::string& path, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        handle_ = fd;
        return Created::kCreated;
    }
    if (errno == EEXIST) {
        return Created::kExists;
    }
    ec = LastError();
    return Created::kFailed;
}

void OutputFile::WriteBytes(const char* data, std::size_t n, std::error_code& ec) {
    ec.clear();
    if (!posix::WriteAll(static_cast<int>(handle_), data, n)) {
        ec = LastError();
    }
}

// sync_file_range(2), as databases write behind (PostgreSQL's
// *_flush_after): the dirty pages of a range are queued for writing
// without a sync of the file's metadata; a file system without it gives an
// error and the commit's fdatasync does all.
void OutputFile::WriteBehind(std::uint64_t from, std::uint64_t to) {
    const int fd = static_cast<int>(handle_);
    ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                      SYNC_FILE_RANGE_WRITE);
    if (from > 0) {
        ::sync_file_range(
            fd, static_cast<off_t>(from - (to - from)), static_cast<off_t>(to - from),
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
}

std::error_code OutputFile::FlushToDisk() {
    return ::fdatasync(static_cast<int>(handle_)) == 0 ? std::error_code() : LastError();
}

std::error_code OutputFile::Keep() {
    if (!path_.empty()) {
        return {};
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", static_cast<int>(handle_));
    for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
        const std::string name = UniqueName();
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            path_ = name;
            return {};
        }
        if (errno != EEXIST) {
            return LastError();
        }
    }
    return std::make_error_code(std::errc::file_exists);
}

bool OutputFile::ReplaceWhileOpen(const std::string&) {
    // rename() below already replaces a file that others have open.
    return false;
}

std::error_code OutputFile::Close() {
    if (handle_ < 0) {
        return {};
    }
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // Some file systems report a full disk only here.
    return ::close(fd) == 0 ? std::error_code() : LastError();
}

std::error_code OutputFile::ReplaceByName(const std::string& from, const std::string& target) {
    return ::rename(from.c_str(), target.c_str()) == 0 ? std::error_code() : LastError();
}

void OutputFile::Remove(const std::string& path) {
    ::unlink(path.c_str());
}

// Syncs the folder's entries, so the rename into it survives a crash. Some
// file systems cannot sync a folder; the file itself is synced already.
void OutputFile::MakeNameDurable(const std::string& target) {
    const std::string folder(SplitPath(target).folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The replace is one rename: nothing is ever moved aside.
std::vector<std::string> FinishInterruptedReplaces(const std::string&,
                                                   const std::vector<std::string>&) {
    return {};
}

void RemoveIfAbandoned(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    // A writer holds its lock for as long as it lives.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::unlink(path.c_str());
    }
    ::close(fd);
}

}  // namespace platform
