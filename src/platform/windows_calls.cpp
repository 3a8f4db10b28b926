#include "platform/windows_calls.hpp"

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

std::wstring SystemPath(std::string_view path) {
    const std::wstring wide = Wide(path);
    if (wide.empty() || std::wstring_view(wide).substr(0, kPrefix.size()) == kPrefix) {
        return wide;
    }
    // GetFullPathNameW knows the working folder, turns "/" into "\" and
    // takes out "." and ".." segments, which "\\?\" paths would keep.
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return wide;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return std::wstring(kPrefix) + full;
}

HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags) {
    if (RefusedForLength(path)) {
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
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

namespace seams {

void RefuseRenameByHandle(bool refuse) {
    gRefuseRenameByHandle.store(refuse);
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
