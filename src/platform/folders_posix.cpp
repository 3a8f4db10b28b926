#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/posix_common.hpp"

namespace platform {

namespace {

// Kind and time of one entry, read relative to its folder's descriptor so
// the kernel resolves no path from the root again. A link is followed: one
// to a folder is reported as such, one that leads nowhere is an untimed file.
void Classify(int folderFd, const char* name, unsigned char type, bool withTimes,
              FolderListing::Entry& entry) {
    entry.kind = FolderListing::Kind::kFile;
    entry.timed = false;
    entry.mtimeNs = 0;
    if (type == DT_DIR) {
        entry.kind = FolderListing::Kind::kFolder;
        return;
    }
    struct stat st {};
    if (type == DT_UNKNOWN) {
        // Some file systems do not say; ask without following first.
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            entry.kind = FolderListing::Kind::kFolder;
            return;
        }
        type = S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        if (type == DT_REG && withTimes) {
            entry.timed = true;
            entry.mtimeNs = posix::ModificationNs(st);
            return;
        }
    }
    if (type != DT_LNK && !withTimes) {
        return;
    }
    if (::fstatat(folderFd, name, &st, 0) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        entry.kind = FolderListing::Kind::kFolderLink;
        return;
    }
    entry.timed = withTimes;
    entry.mtimeNs = posix::ModificationNs(st);
}

FolderRead Failure(int error) {
    return ShortOfResources(std::error_code(error, std::generic_category()))
               ? FolderRead::kNoResources
               : FolderRead::kUnreadable;
}

}  // namespace

FolderRead ReadFolder(const std::string& folder, bool withTimes, FolderListing& listing) {
    const int fd = posix::OpenAnyLength(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Failure(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        listing.identity = {true, static_cast<std::uint64_t>(st.st_dev), 0,
                            static_cast<std::uint64_t>(st.st_ino)};
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        return Failure(error);
    }
    FolderRead result = FolderRead::kWhole;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(stream);
        if (found == nullptr) {
            if (errno != 0) {
                result = Failure(errno);
            }
            break;
        }
        const std::string_view name(found->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        FolderListing::Entry entry{};
        entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
        entry.nameLength = static_cast<std::uint32_t>(name.size());
        Classify(fd, found->d_name, found->d_type, withTimes, entry);
        listing.names += name;
        listing.entries.push_back(entry);
    }
    ::closedir(stream);
    return result;
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void CreateFolders(const std::string& path, std::error_code& ec) {
    ec.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            ec = std::make_error_code(std::errc::not_a_directory);
        }
        return;
    }
    // The parents first: everything up to the last separator, which is not
    // the first character (the root) and not the end (a trailing one).
    const std::size_t end = path.find_last_not_of('/');
    const std::size_t cut = end == std::string::npos ? std::string::npos : path.rfind('/', end);
    if (cut != std::string::npos && cut > 0) {
        CreateFolders(path.substr(0, cut), ec);
        if (ec) {
            return;
        }
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        ec = posix::LastError();
        return;
    }
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
}

}  // namespace platform
