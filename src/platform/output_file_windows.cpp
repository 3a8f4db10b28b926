#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/output_file.hpp"
#include "platform/windows_calls.hpp"
#include "platform/windows_common.hpp"

namespace platform {

using windows::AsHandle;
using windows::FromHandle;
using windows::kClosed;
using windows::LastError;
using windows::SystemPath;

namespace {

// Marks the open file to be deleted when its last handle closes, or takes
// the mark off again (FILE_DISPOSITION_INFO; the handle needs DELETE
// access). Unlike FILE_FLAG_DELETE_ON_CLOSE the mark can be taken off.
bool MarkDeleteOnClose(HANDLE h, bool deleteOnClose) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleteOnClose ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) !=
           FALSE;
}

}  // namespace

bool OutputFile::CreateUnnamed(const std::string&, std::error_code& ec) {
    // Windows has no file without a name; the named one is hidden and
    // deleted on close instead.
    ec.clear();
    return false;
}

// Hidden, since NTFS does not hide a name for its leading dot, and to be
// deleted when closed, so that a console closed, Ctrl+C or a kill during
// an upload leave nothing behind. No FILE_SHARE_DELETE: a sweep at the next
// start cannot delete a file that a running copy still writes.
OutputFile::Created OutputFile::CreateNamed(const std::string& path, std::error_code& ec) {
    HANDLE h = windows::OpenFile(SystemPath(path), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                 CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    if (h == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_EXISTS) {
            return Created::kExists;
        }
        ec = LastError();
        return Created::kFailed;
    }
    // A file system that refuses the mark still takes the upload: the file
    // is then only hidden, and a start sweeps it if the run is killed.
    markedForDeletion_ = MarkDeleteOnClose(h, true);
    handle_ = FromHandle(h);
    return Created::kCreated;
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

// No longer hidden (FILE_BASIC_INFO, times left as they are) and no longer
// to be deleted: the file is to become the upload.
std::error_code OutputFile::Keep() {
    HANDLE h = AsHandle(handle_);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ||
        (markedForDeletion_ && !MarkDeleteOnClose(h, false))) {
        return LastError();
    }
    markedForDeletion_ = false;
    return {};
}

bool OutputFile::ReplaceWhileOpen(const std::string& target) {
    return windows::RenameByHandle(AsHandle(handle_), SystemPath(target)) != FALSE;
}

std::error_code OutputFile::Close() {
    if (handle_ == kClosed) {
        return {};
    }
    HANDLE h = AsHandle(handle_);
    handle_ = kClosed;
    return ::CloseHandle(h) ? std::error_code() : LastError();
}

namespace {

// The classic replace, which fails while anyone has the target open. Then
// the open target is first renamed aside, which its readers'
// FILE_SHARE_DELETE allows, and deleted once the new file has its name;
// readers keep the old bytes. The aside name carries the temporary file's
// prefix, so it is never listed and a leftover is swept at the next start.
std::error_code ReplaceOnce(const std::wstring& source, const std::wstring& destination) {
    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (windows::MoveFile(source, destination, kReplace)) {
        return {};
    }
    const std::error_code refused = LastError();
    if (refused.value() != ERROR_ACCESS_DENIED && refused.value() != ERROR_SHARING_VIOLATION) {
        return refused;
    }
    const std::wstring aside = source + L".old";
    if (!windows::MoveFile(destination, aside, MOVEFILE_WRITE_THROUGH)) {
        return refused;
    }
    if (!windows::MoveFile(source, destination, kReplace)) {
        const std::error_code failed = LastError();
        windows::MoveFile(aside, destination, kReplace);
        return failed;
    }
    // Its name stays until the last reader closes it: hidden meanwhile.
    ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_HIDDEN);
    windows::DeleteFile(aside);
    return {};
}

}  // namespace

// Where the POSIX-like replace is refused (FAT32 and exFAT, many network
// shares, Windows before 10 1607, and Wine). Explorer's thumbnailer and
// virus scanners open new files for a moment without sharing their delete
// access: a sharing violation is tried again a few times before it counts.
std::error_code OutputFile::ReplaceByName(const std::string& from, const std::string& target) {
    const std::wstring source = SystemPath(from);
    const std::wstring destination = SystemPath(target);
    std::error_code ec;
    for (const int pause : {0, 20, 50, 100, 200, 400}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        ec = ReplaceOnce(source, destination);
        if (ec.value() != ERROR_SHARING_VIOLATION && ec.value() != ERROR_ACCESS_DENIED) {
            return ec;
        }
    }
    return ec;
}

void OutputFile::Remove(const std::string& path) {
    windows::DeleteFile(SystemPath(path));
}

void OutputFile::MakeNameDurable(const std::string&) {
    // The moves above are made with MOVEFILE_WRITE_THROUGH, and a rename by
    // handle is logged by NTFS itself.
}

// A running copy writes its temporary file without sharing delete access:
// the delete fails with a sharing violation and the file stays.
void RemoveIfAbandoned(const std::string& path) {
    windows::DeleteFile(SystemPath(path));
}

}  // namespace platform
