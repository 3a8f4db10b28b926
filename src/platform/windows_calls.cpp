#include "platform/windows_calls.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace platform::windows {

namespace {

std::atomic<bool> gRefuseRenameByHandle{false};
std::atomic<int> gFailingMoves{0};
std::atomic<DWORD> gMoveError{ERROR_SHARING_VIOLATION};
std::atomic<bool> gRefuseLongPaths{false};
std::atomic<int> gCallsBeforeEnd{0};
std::atomic<int> gFailingAccepts{0};
std::atomic<int> gAcceptError{WSAECONNRESET};
std::atomic<bool> gMakePowerRequests{false};

constexpr std::wstring_view kPrefix = L"\\\\?\\";

// What Windows does with a long path that has no prefix, where the seam asks.
bool RefusedForLength(const std::wstring& path) {
    if (!gRefuseLongPaths.load() || path.size() < MAX_PATH ||
        std::wstring_view(path).substr(0, kPrefix.size()) == kPrefix) {
        return false;
    }
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return true;
}

// Where the seam asks, the process ends here, before the call: as a kill or
// a power loss would end it at this step.
void EndProcessIfDue() {
    if (gCallsBeforeEnd.load() > 0 && gCallsBeforeEnd.fetch_sub(1) == 1) {
        ::TerminateProcess(::GetCurrentProcess(), seams::kEndedAtCall);
    }
}

}  // namespace

namespace {

// The full form of what the system resolves for a path: a drive's or the
// working folder's current folder. GetFullPathNameW knows them. Asked for
// every file a client opens, so first into room for most folders: one call
// that reads the process's current folder, not two.
std::wstring FullPathOf(const std::wstring& base) {
    wchar_t room[MAX_PATH];
    const DWORD got = ::GetFullPathNameW(base.c_str(), MAX_PATH, room, nullptr);
    if (got == 0) {
        return {};
    }
    if (got < MAX_PATH) {
        return std::wstring(room, got);
    }
    // Too long for the room: `got` is the size needed, its end included.
    const DWORD needed = got;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(base.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return {};
    }
    full.resize(length);
    return full;
}

// A full path cut into its volume ("C:" or "\\server\share") and the rest;
// false when it has neither form.
bool SplitVolume(std::wstring_view full, std::wstring_view& volume, std::wstring_view& rest) {
    if (full.size() >= 2 && full[1] == L':') {
        volume = full.substr(0, 2);
        rest = full.substr(2);
        return true;
    }
    if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') {
        const std::size_t server = full.find(L'\\', 2);
        const std::size_t share = server == std::wstring_view::npos ? std::wstring_view::npos
                                                                    : full.find(L'\\', server + 1);
        volume = full.substr(0, share);
        rest = share == std::wstring_view::npos ? std::wstring_view() : full.substr(share);
        return server != std::wstring_view::npos;
    }
    return false;
}

// Where the segments of `path` start from, made full by the system: the
// volume of an absolute path, a drive's current folder for "C:x", the
// working drive's root for "\x", else the working folder. `rest` is what
// of `path` is left to append.
std::wstring Base(const std::wstring& path, std::wstring_view& rest) {
    std::wstring_view volume;
    if (SplitVolume(path, volume, rest)) {
        if (volume.size() == 2 && (rest.empty() || rest.front() != L'\\')) {
            return FullPathOf(std::wstring(volume));  // "C:x": from that drive's folder
        }
        return std::wstring(volume);
    }
    if (!path.empty() && path.front() == L'\\') {
        rest = std::wstring_view(path).substr(1);
        return FullPathOf(L"\\");
    }
    rest = path;
    return FullPathOf(L".");
}

}  // namespace

// GetFullPathNameW would also drop trailing dots and spaces from every
// segment, so that "dot." opened "dot", another file ("Naming Files, Paths,
// and Namespaces": no such trimming after "\\?\"). Only the base is
// resolved by the system; the segments are taken as they are, "." and ".."
// resolved here.
std::wstring SystemPath(std::string_view path) {
    std::wstring wide = Wide(path);
    if (wide.empty() || std::wstring_view(wide).substr(0, kPrefix.size()) == kPrefix ||
        std::wstring_view(wide).substr(0, 4) == L"\\\\.\\") {
        return wide;
    }
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    std::wstring_view rest;
    const std::wstring base = Base(wide, rest);
    std::wstring_view volume;
    std::wstring_view baseRest;
    if (base.empty() || !SplitVolume(base, volume, baseRest)) {
        return wide;
    }
    // Made for every file a client opens: room set aside once, not grown
    // a piece at a time.
    std::vector<std::wstring_view> segments;
    segments.reserve(32);
    for (const std::wstring_view part : {baseRest, rest}) {
        std::size_t at = 0;
        while (at <= part.size()) {
            const std::size_t end = std::min(part.find(L'\\', at), part.size());
            const std::wstring_view segment = part.substr(at, end - at);
            if (segment == L"..") {
                if (!segments.empty()) {
                    segments.pop_back();
                }
            } else if (!segment.empty() && segment != L".") {
                segments.push_back(segment);
            }
            at = end + 1;
        }
    }
    std::wstring full;
    full.reserve(kPrefix.size() + 4 + volume.size() + baseRest.size() + rest.size() + 1);
    if (volume.size() == 2) {
        full += kPrefix;
        full += volume;
    } else {
        full += L"\\\\?\\UNC";
        full += volume.substr(1);
    }
    for (const std::wstring_view segment : segments) {
        full += L'\\';
        full += segment;
    }
    if (segments.empty()) {
        full += L'\\';
    }
    return full;
}

HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) {
    if (RefusedForLength(path)) {
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

HANDLE OpenForAttributes(const std::string& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what opens a folder ("CreateFileW").
    return OpenFile(SystemPath(path), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS);
}

BOOL MoveFile(const std::wstring& from, const std::wstring& to, DWORD flags) {
    EndProcessIfDue();
    if (RefusedForLength(from) || RefusedForLength(to)) {
        return FALSE;
    }
    if (gFailingMoves.load() > 0 && gFailingMoves.fetch_sub(1) > 0) {
        ::SetLastError(gMoveError.load());
        return FALSE;
    }
    return ::MoveFileExW(from.c_str(), to.c_str(), flags);
}

BOOL DeleteFile(const std::wstring& path) {
    EndProcessIfDue();
    if (RefusedForLength(path)) {
        return FALSE;
    }
    return ::DeleteFileW(path.c_str());
}

BOOL CreateFolder(const std::wstring& path) {
    if (RefusedForLength(path)) {
        return FALSE;
    }
    return ::CreateDirectoryW(path.c_str(), nullptr);
}

DWORD Attributes(const std::wstring& path) {
    if (RefusedForLength(path)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return ::GetFileAttributesW(path.c_str());
}

HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
    if (RefusedForLength(pattern)) {
        return INVALID_HANDLE_VALUE;
    }
    // Basic information skips the short 8.3 names; a large fetch asks the
    // file system for many entries per call.
    return ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
}

BOOL RenameByHandle(HANDLE file, const std::wstring& target) {
    if (gRefuseRenameByHandle.load()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // FileRenameInfoEx is 22 in FILE_INFO_BY_HANDLE_CLASS; mingw-w64
    // declares it only for a _WIN32_WINNT above the Windows 10 we build for.
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const DWORD nameBytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    // FILE_RENAME_INFORMATION: readers keep the old bytes of the target.
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, target.data(), nameBytes);
    return ::SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                        static_cast<DWORD>(storage.size()));
}

SOCKET Accept(SOCKET listener, sockaddr* address, int* length) {
    if (gFailingAccepts.load() > 0 && gFailingAccepts.fetch_sub(1) > 0) {
        ::WSASetLastError(gAcceptError.load());
        return INVALID_SOCKET;
    }
    return ::accept(listener, address, length);
}

HANDLE CreatePowerRequest(REASON_CONTEXT* context) {
    if (gMakePowerRequests.load()) {
        return ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    return ::PowerCreateRequest(context);
}

BOOL SetSystemRequired(HANDLE request) {
    if (gMakePowerRequests.load()) {
        return TRUE;
    }
    return ::PowerSetRequest(request, PowerRequestSystemRequired);
}

BOOL ClearSystemRequired(HANDLE request) {
    if (gMakePowerRequests.load()) {
        return TRUE;
    }
    return ::PowerClearRequest(request, PowerRequestSystemRequired);
}

namespace seams {

void MakePowerRequests(bool make) {
    gMakePowerRequests.store(make);
}

void RefuseRenameByHandle(bool refuse) {
    gRefuseRenameByHandle.store(refuse);
}

void FailNextAccepts(int count, int error) {
    gAcceptError.store(error);
    gFailingAccepts.store(count);
}

void FailNextMoves(int count, DWORD error) {
    gMoveError.store(error);
    gFailingMoves.store(count);
}

void RefuseLongPathsWithoutPrefix(bool refuse) {
    gRefuseLongPaths.store(refuse);
}

void EndProcessAtCall(int n) {
    gCallsBeforeEnd.store(n);
}

}  // namespace seams

}  // namespace platform::windows
