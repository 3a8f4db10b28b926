#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows_common.hpp"

namespace platform {

using windows::AsHandle;
using windows::FromHandle;
using windows::kClosed;
using windows::LastError;
using windows::Wide;

void InputFile::Close() {
    if (handle_ != kClosed) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = kClosed;
    }
}

InputFile InputFile::Open(const std::string& path, std::error_code& ec) {
    InputFile file;
    HANDLE h = ::CreateFileW(
        Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return file;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ec = std::make_error_code(std::errc::invalid_argument);
        ::CloseHandle(h);
        return file;
    }
    file.handle_ = FromHandle(h);
    file.size_ = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    file.mtimeNs_ = windows::UnixNanoseconds(data.ftLastWriteTime);
    ec.clear();
    return file;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t n,
                              std::error_code& ec) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(AsHandle(handle_), buffer, want, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) {
            ec.clear();
            return 0;
        }
        ec = LastError();
        return 0;
    }
    ec.clear();
    return got;
}

// TransmitFile runs at most two at a time on client editions of Windows and
// queues the rest, so the copy loop keeps parallel downloads parallel.
bool InputFile::SendBySystem(SocketHandle, std::uint64_t, std::uint64_t, std::chrono::milliseconds,
                             TransferMeter&, std::error_code&) {
    return false;
}

OutputFile::Created OutputFile::CreateNew(const std::string& path, std::error_code& ec) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        handle_ = FromHandle(h);
        return Created::kCreated;
    }
    if (::GetLastError() == ERROR_FILE_EXISTS) {
        return Created::kExists;
    }
    ec = LastError();
    return Created::kFailed;
}

void OutputFile::Write(const char* data, std::size_t n, std::error_code& ec) {
    ec.clear();
    while (n > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        if (!::WriteFile(AsHandle(handle_), data, chunk, &written, nullptr)) {
            ec = LastError();
            return;
        }
        data += written;
        n -= written;
    }
}

std::error_code OutputFile::FlushToDisk() {
    return ::FlushFileBuffers(AsHandle(handle_)) ? std::error_code() : LastError();
}

namespace {

// FileRenameInfoEx is 22 in FILE_INFO_BY_HANDLE_CLASS; mingw-w64 declares
// it only for a _WIN32_WINNT above the Windows 10 we build for.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

std::wstring FullPath(const std::string& path) {
    std::wstring full(MAX_PATH, L'\0');
    const std::wstring wide = Wide(path);
    DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    }
    full.resize(length);
    return full;
}

}  // namespace

// The POSIX-like replace of Windows 10 1607 and later
// (FILE_RENAME_FLAG_POSIX_SEMANTICS with FileRenameInfoEx, documented for
// FILE_RENAME_INFORMATION): the target is replaced even while readers hold
// it open, and they keep the old bytes.
bool OutputFile::ReplaceWhileOpen(const std::string& target) {
    const std::wstring full = FullPath(target);
    if (full.empty()) {
        return false;
    }
    const DWORD nameBytes = static_cast<DWORD>(full.size() * sizeof(wchar_t));
    std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, full.data(), nameBytes);
    return ::SetFileInformationByHandle(AsHandle(handle_), kFileRenameInfoEx, info,
                                        static_cast<DWORD>(storage.size())) != FALSE;
}

std::error_code OutputFile::Close() {
    if (handle_ == kClosed) {
        return {};
    }
    HANDLE h = AsHandle(handle_);
    handle_ = kClosed;
    return ::CloseHandle(h) ? std::error_code() : LastError();
}

// Where the POSIX-like replace is refused (before Windows 10 1607, and
// under Wine): the classic replace, which fails while anyone has the target
// open. Then the open target is first renamed aside, which its readers'
// FILE_SHARE_DELETE allows, and deleted once the new file has its name;
// readers keep the old bytes. The aside name carries the temporary file's
// prefix, so it is never listed and a leftover is swept at the next start.
std::error_code OutputFile::ReplaceByName(const std::string& from, const std::string& target) {
    const std::wstring source = Wide(from);
    const std::wstring destination = Wide(target);
    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(source.c_str(), destination.c_str(), kReplace)) {
        return {};
    }
    const std::error_code refused = LastError();
    if (refused.value() != ERROR_ACCESS_DENIED && refused.value() != ERROR_SHARING_VIOLATION) {
        return refused;
    }
    const std::wstring aside = source + L".old";
    if (!::MoveFileExW(destination.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return refused;
    }
    if (!::MoveFileExW(source.c_str(), destination.c_str(), kReplace)) {
        const std::error_code failed = LastError();
        ::MoveFileExW(aside.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH);
        return failed;
    }
    ::DeleteFileW(aside.c_str());
    return {};
}

void OutputFile::Remove(const std::string& path) {
    ::DeleteFileW(Wide(path).c_str());
}

void OutputFile::MakeNameDurable(const std::string&) {
    // The moves above are made with MOVEFILE_WRITE_THROUGH, and a rename by
    // handle is logged by NTFS itself.
}

namespace {

// Cuts the file at `path` back to `length` bytes (SetFileInformationByHandle
// with FileEndOfFileInfo, which wants a handle with write access).
void CutBack(const std::string& path, LARGE_INTEGER length) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = length;
    ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
}

}  // namespace

void AppendWhole(const std::string& path, std::string_view bytes, std::error_code& ec) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the
    // current end (the "File Security and Access Rights" page).
    HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return;
    }
    ec.clear();
    LARGE_INTEGER before{};
    DWORD written = 0;
    const bool measured = ::GetFileSizeEx(h, &before) != FALSE;
    if (!measured) {
        ec = LastError();
    } else if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        ec = LastError();
    } else if (written != bytes.size()) {
        // A short write that reports success is a full disk too.
        ec = std::error_code(ERROR_DISK_FULL, std::system_category());
    } else if (!::FlushFileBuffers(h)) {
        // An acknowledged message must survive a crash of the PC.
        ec = LastError();
    }
    if (!::CloseHandle(h) && !ec) {
        ec = LastError();
    }
    if (ec && measured) {
        // A full disk can take part of the bytes: cut them off again, so the
        // file holds only what was appended whole.
        CutBack(path, before);
    }
}

bool ShortOfResources(const std::error_code& ec) {
    if (ec.category() != std::system_category()) {
        return false;
    }
    switch (ec.value()) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
            return true;
        default:
            return false;
    }
}

FileInfo Stat(const std::string& path) {
    FileInfo info;
    // Opening the path follows links, so the target's details are read.
    HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return info;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (::GetFileInformationByHandle(h, &data)) {
        info.exists = true;
        info.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       ::GetFileType(h) == FILE_TYPE_DISK;
        info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        info.mtimeNs = windows::UnixNanoseconds(data.ftLastWriteTime);
    }
    ::CloseHandle(h);
    return info;
}

namespace {

// The volume and the file's index on it: one file has one pair, whatever
// names lead there (GetFileInformationByHandle, BY_HANDLE_FILE_INFORMATION).
bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& data) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = ::GetFileInformationByHandle(h, &data) != FALSE;
    ::CloseHandle(h);
    return known;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return Identity(a, first) && Identity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace platform
