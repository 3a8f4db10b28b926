#include <cstring>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "platform/windows_calls.hpp"
#include "platform/windows_common.hpp"

namespace platform {

namespace {

// Symbolic links and junctions are links; other reparse points (cloud
// placeholders, deduplicated files) are ordinary entries.
bool IsLink(const WIN32_FIND_DATAW& data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
            data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// The enumeration already carries kind and time, so no file is opened;
// only a link to a file is, to read its target's time.
void Classify(const WIN32_FIND_DATAW& data, const std::string& folder, std::string_view name,
              bool withTimes, FolderListing::Entry& entry) {
    entry.timed = false;
    entry.mtimeNs = 0;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = IsLink(data) ? FolderListing::Kind::kFolderLink : FolderListing::Kind::kFolder;
        return;
    }
    entry.kind = FolderListing::Kind::kFile;
    if (!withTimes) {
        return;
    }
    if (IsLink(data)) {
        const FileInfo target = Stat(JoinPath(folder, name));
        entry.timed = target.exists;
        entry.mtimeNs = target.mtimeNs;
        return;
    }
    entry.timed = true;
    entry.mtimeNs = windows::UnixNanoseconds(data.ftLastWriteTime);
}

// The folder's volume and 128-bit file id ("FILE_ID_INFO"); where a file
// system does not give that, the volume serial and file index.
FolderIdentity IdentityOf(const std::string& folder) {
    FolderIdentity identity;
    HANDLE h = windows::OpenForAttributes(folder);
    if (h == INVALID_HANDLE_VALUE) {
        return identity;
    }
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION data{};
    if (::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof id.FileId.Identifier);
        std::memcpy(halves, id.FileId.Identifier, sizeof halves);
        identity = {true, id.VolumeSerialNumber, halves[1], halves[0]};
    } else if (::GetFileInformationByHandle(h, &data)) {
        identity = {true, data.dwVolumeSerialNumber, data.nFileIndexHigh, data.nFileIndexLow};
    }
    ::CloseHandle(h);
    return identity;
}

FolderRead Failure(DWORD error) {
    return ShortOfResources(std::error_code(static_cast<int>(error), std::system_category()))
               ? FolderRead::kNoResources
               : FolderRead::kUnreadable;
}

}  // namespace

FolderRead ReadFolder(const std::string& folder, bool withTimes, FolderListing& listing) {
    std::wstring pattern = windows::SystemPath(folder);
    if (pattern.empty() || pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    listing.identity = IdentityOf(folder);
    WIN32_FIND_DATAW data{};
    HANDLE find = windows::FindFirst(pattern, data);
    if (find == INVALID_HANDLE_VALUE) {
        // Only a drive's empty root has no entries at all, not even ".".
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? FolderRead::kWhole : Failure(error);
    }
    do {
        const std::wstring_view wideName(data.cFileName);
        if (wideName == L"." || wideName == L"..") {
            continue;
        }
        const std::string name = windows::Narrow(wideName);
        FolderListing::Entry entry{};
        entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
        entry.nameLength = static_cast<std::uint32_t>(name.size());
        Classify(data, folder, name, withTimes, entry);
        listing.names += name;
        listing.entries.push_back(entry);
    } while (::FindNextFileW(find, &data));
    const DWORD ended = ::GetLastError();
    ::FindClose(find);
    return ended == ERROR_NO_MORE_FILES ? FolderRead::kWhole : Failure(ended);
}

bool EntryExists(const std::string& path) {
    // GetFileAttributesW does not follow a link: one that leads nowhere is
    // there too.
    return windows::Attributes(windows::SystemPath(path)) != INVALID_FILE_ATTRIBUTES;
}

void CreateFolders(const std::string& path, std::error_code& ec) {
    ec.clear();
    const std::wstring full = windows::SystemPath(path);
    const DWORD attributes = windows::Attributes(full);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ec = std::make_error_code(std::errc::not_a_directory);
        }
        return;
    }
    // The parents first, up to the drive or share: SystemPath made the path
    // absolute, so every parent is a prefix of it up to a backslash.
    const std::size_t cut = full.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut > 7) {
        CreateFolders(windows::Narrow(full.substr(0, cut)), ec);
        if (ec) {
            return;
        }
    }
    if (!windows::CreateFolder(full) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        ec = windows::LastError();
        return;
    }
    if ((windows::Attributes(full) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ec = std::make_error_code(std::errc::not_a_directory);
    }
}

}  // namespace platform
