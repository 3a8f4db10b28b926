#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows_calls.hpp"
#include "platform/windows_common.hpp"

namespace platform {

using windows::AsHandle;
using windows::FromHandle;
using windows::kClosed;
using windows::LastError;

void InputFile::Close() {
    if (handle_ != kClosed) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = kClosed;
    }
}

InputFile InputFile::OpenOnce(const std::string& path, std::error_code& ec) {
    InputFile file;
    HANDLE h = windows::OpenFile(windows::SystemPath(path), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (h == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return file;
    }
    // Size and time only: GetFileInformationByHandle also asks for the
    // volume's serial number, which the identity checks want (SameFile) and
    // a download does not; under Wine that is a trip to another process on
    // every request. FILE_STANDARD_INFO says whether it is a folder.
    FILE_STANDARD_INFO standard{};
    FILETIME written{};
    if (::GetFileType(h) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        standard.Directory || !::GetFileTime(h, nullptr, nullptr, &written)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        ::CloseHandle(h);
        return file;
    }
    file.handle_ = FromHandle(h);
    file.size_ = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    file.mtimeNs_ = windows::UnixNanoseconds(written);
    ec.clear();
    return file;
}

// A read at the file pointer where the caller reads on from the last one.
// Both forms move the pointer of a synchronous handle past what they read
// ("Synchronization and File Position" in ReadFile's documentation); one
// given an OVERLAPPED also queues a completion where the handle has a port,
// which under Wine is a trip to the wine server on every read even without
// one. At the end, a read at the pointer succeeds with 0 bytes, one at an
// offset fails with ERROR_HANDLE_EOF.
std::size_t InputFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t n,
                              std::error_code& ec) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(AsHandle(handle_), buffer, want, &got, offset == position_ ? nullptr : &at)) {
        const DWORD error = ::GetLastError();
        // Where the pointer stands after a failed read is not said.
        position_ = ~std::uint64_t{0};
        if (error == ERROR_HANDLE_EOF) {
            ec.clear();
            return 0;
        }
        ec = std::error_code(static_cast<int>(error), std::system_category());
        return 0;
    }
    position_ = offset + got;
    ec.clear();
    return got;
}

// TransmitFile runs at most two at a time on client editions of Windows and
// queues the rest, so the copy loop keeps parallel downloads parallel.
bool InputFile::SendBySystem(ConnectedSocket&, std::uint64_t, std::uint64_t,
                             std::chrono::milliseconds, TransferMeter&, std::error_code&) {
    return false;
}

namespace {

// Cuts the file at `path` back to `length` bytes (SetFileInformationByHandle
// with FileEndOfFileInfo, which wants a handle with write access).
void CutBack(const std::string& path, LARGE_INTEGER length) {
    HANDLE h = windows::OpenFile(windows::SystemPath(path), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = length;
    ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
}

// What goes before a record so that it starts on a line of its own: nothing
// when the file is empty or ends in LF, the LF of a CR LF cut after its CR,
// else a whole line end.
std::string_view LineEndBefore(HANDLE h, LARGE_INTEGER size) {
    if (size.QuadPart == 0) {
        return {};
    }
    OVERLAPPED at{};
    const std::uint64_t last = static_cast<std::uint64_t>(size.QuadPart) - 1;
    at.Offset = static_cast<DWORD>(last & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = 0;
    DWORD got = 0;
    if (!::ReadFile(h, &byte, 1, &got, &at) || got != 1 || byte == '\n') {
        return {};
    }
    return byte == '\r' ? "\n" : "\r\n";
}

}  // namespace

void AppendRecord(const std::string& path, std::string_view bytes, std::error_code& ec) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the
    // current end (the "File Security and Access Rights" page); FILE_READ_DATA
    // to look at the last byte. A log the program may only append to is
    // appended to unlooked.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const std::wstring systemPath = windows::SystemPath(path);
    bool readable = true;
    HANDLE h =
        windows::OpenFile(systemPath, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                          kShare, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
        readable = false;
        h = windows::OpenFile(systemPath, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShare,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    }
    if (h == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return;
    }
    ec.clear();
    LARGE_INTEGER before{};
    DWORD written = 0;
    const bool measured = ::GetFileSizeEx(h, &before) != FALSE;
    std::string mended;
    if (const std::string_view lineEnd = measured && readable ? LineEndBefore(h, before) : "";
        !lineEnd.empty()) {
        // The tail of a record torn by a crash ends its line here.
        mended.reserve(lineEnd.size() + bytes.size());
        mended += lineEnd;
        mended += bytes;
        bytes = mended;
    }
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

void WriteWholeFile(const std::string& path, std::string_view bytes, std::error_code& ec) {
    HANDLE h = windows::OpenFile(windows::SystemPath(path), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return;
    }
    ec.clear();
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        ec = LastError();
    } else if (written != bytes.size()) {
        ec = std::error_code(ERROR_DISK_FULL, std::system_category());
    }
    if (!::CloseHandle(h) && !ec) {
        ec = LastError();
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
    HANDLE h = windows::OpenForAttributes(path);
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
    HANDLE h = windows::OpenForAttributes(path);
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
