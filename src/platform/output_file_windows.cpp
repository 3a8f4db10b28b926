#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/folders.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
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

void OutputFile::WriteBytes(const char* data, std::size_t n, std::error_code& ec) {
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

// The cache manager's lazy writer writes a share of the dirty pages each
// second, so at a network's pace most of an upload would still be in the
// cache for the commit's FlushFileBuffers. Windows has no call that starts
// a range's writes without waiting for them, and all I/O on a synchronous
// handle is serialized, so a flush on another thread would hold the writes
// up all the same: each stretch is flushed here, while the socket's receive
// buffer takes what arrives meanwhile. Errors are the commit's to report.
void OutputFile::WriteBehind(std::uint64_t, std::uint64_t) {
    ::FlushFileBuffers(AsHandle(handle_));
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

constexpr std::wstring_view kAsideSuffix = L".old";
constexpr std::wstring_view kRecordSuffix = L".replace";
constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// The name of the last component of a system path.
std::wstring_view LastComponent(std::wstring_view path) {
    return path.substr(path.find_last_of(L'\\') + 1);
}

// Says which target an aside file belongs to, for as long as the target's
// name may be missing: "<temporary>.replace" holds the target's name and a
// line end, written through to disk before the target is moved aside, and
// the file is held open without sharing delete access until the replace has
// ended. A start that finds it and can delete it knows the run that wrote it
// is gone, and puts the aside file back where the target is missing.
class ReplaceRecord {
  public:
    ReplaceRecord(const std::wstring& source, const std::wstring& destination)
        : path_(source + std::wstring(kRecordSuffix)) {
        const std::wstring_view folder = source.substr(0, source.find_last_of(L'\\'));
        if (destination.compare(0, folder.size() + 1, source, 0, folder.size() + 1) != 0) {
            // A target in another folder: there is no record of it.
            return;
        }
        handle_ = windows::OpenFile(path_, GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH);
        if (handle_ == INVALID_HANDLE_VALUE) {
            return;
        }
        const std::string line = windows::Narrow(LastComponent(destination)) + "\n";
        DWORD written = 0;
        written_ =
            ::WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
            written == line.size() && ::FlushFileBuffers(handle_);
    }
    ~ReplaceRecord() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            // Deleted with its last handle (FILE_DISPOSITION_INFO).
            MarkDeleteOnClose(handle_, true);
            ::CloseHandle(handle_);
        }
    }
    ReplaceRecord(const ReplaceRecord&) = delete;
    ReplaceRecord& operator=(const ReplaceRecord&) = delete;
    bool Written() const { return written_; }

  private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool written_ = false;
};

// The classic replace, which fails while anyone has the target open. Then
// the open target is first renamed aside, which its readers'
// FILE_SHARE_DELETE allows, and deleted once the new file has its name;
// readers keep the old bytes. The aside name carries the temporary file's
// prefix, so it is never listed; the record beside it lets the next start
// put it back if the run ends between the two moves.
std::error_code ReplaceOnce(const std::wstring& source, const std::wstring& destination) {
    if (windows::MoveFile(source, destination, kReplace)) {
        return {};
    }
    const std::error_code refused = LastError();
    if (refused.value() != ERROR_ACCESS_DENIED && refused.value() != ERROR_SHARING_VIOLATION) {
        return refused;
    }
    const ReplaceRecord record(source, destination);
    if (!record.Written()) {
        return refused;
    }
    const std::wstring aside = source + std::wstring(kAsideSuffix);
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

// Reads the record at `path` unless its writer still runs; `live` tells
// which. Gives the target's name, or nothing when the record is torn (it was
// cut before the target was moved aside) and the handle to delete it by.
std::optional<std::string> ReadRecord(const std::wstring& path, HANDLE& handle, bool& live) {
    handle = windows::OpenFile(path, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    live = handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION;
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    char text[1024];
    DWORD got = 0;
    if (!::ReadFile(handle, text, sizeof text, &got, nullptr)) {
        return std::nullopt;
    }
    const std::string_view line(text, got);
    if (line.empty() || line.back() != '\n') {
        return std::nullopt;
    }
    return std::string(line.substr(0, line.size() - 1));
}

}  // namespace

std::vector<std::string> FinishInterruptedReplaces(const std::string& folder,
                                                   const std::vector<std::string>& names) {
    std::vector<std::string> inUse;
    const std::string recordSuffix = windows::Narrow(kRecordSuffix);
    for (const std::string& name : names) {
        if (name.size() <= recordSuffix.size() ||
            name.compare(name.size() - recordSuffix.size(), recordSuffix.size(), recordSuffix) !=
                0) {
            continue;
        }
        const std::string temporary = name.substr(0, name.size() - recordSuffix.size());
        const std::string aside = temporary + windows::Narrow(kAsideSuffix);
        HANDLE handle = INVALID_HANDLE_VALUE;
        bool live = false;
        const auto target = ReadRecord(SystemPath(JoinPath(folder, name)), handle, live);
        if (live) {
            // Its replace is under way: none of its files is to be touched.
            inUse.insert(inUse.end(), {name, temporary, aside});
            continue;
        }
        if (target && IsPlainEntryName(*target) && !EntryExists(JoinPath(folder, *target))) {
            // Cut between the moves: the old content goes back under its name.
            windows::MoveFile(SystemPath(JoinPath(folder, aside)),
                              SystemPath(JoinPath(folder, *target)), MOVEFILE_WRITE_THROUGH);
        }
        if (handle != INVALID_HANDLE_VALUE) {
            MarkDeleteOnClose(handle, true);
            ::CloseHandle(handle);
        }
    }
    return inUse;
}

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
