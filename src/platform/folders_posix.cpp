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
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Failure(errno);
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

}  // namespace platform
