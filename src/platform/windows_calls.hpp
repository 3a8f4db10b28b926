// The Windows file calls of this folder, the accept of connections and
// the power request,
// each in one place: every path the file calls take is made by SystemPath,
// and each can be given an answer that Windows
// gives and Wine does not (the seams below), so that the code taking that
// answer runs in the tests under Wine too. Included only by *_windows.cpp
// files and by the Windows platform tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows_common.hpp"

namespace platform::windows {

// The path a file call takes for the UTF-8 `path`: absolute, with "\\?\"
// in front ("\\?\UNC\" for a network path), so that no call is held to
// MAX_PATH, whatever the LongPathsEnabled policy says ("Maximum Path Length
// Limitation" in the Win32 docs). A path already so written stays as it is.
std::wstring SystemPath(std::string_view path);

HANDLE OpenFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                DWORD flags);
// Opens a file or a folder (following links) for reading its attributes
// only, sharing everything: what Stat and the identity checks look through.
HANDLE OpenForAttributes(const std::string& path);
BOOL MoveFile(const std::wstring& from, const std::wstring& to, DWORD flags);
BOOL DeleteFile(const std::wstring& path);
BOOL CreateFolder(const std::wstring& path);
// INVALID_FILE_ATTRIBUTES when there is nothing at `path`.
DWORD Attributes(const std::wstring& path);
HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW& data);
// Moves the open file over `target`, replacing it even while others read
// it: the POSIX-like rename of Windows 10 1607 and later.
BOOL RenameByHandle(HANDLE file, const std::wstring& target);

// accept, where a queued connection is taken (with its peer's address).
SOCKET Accept(SOCKET listener, sockaddr* address, int* length);

// PowerCreateRequest: a power request with the given reason, or
// INVALID_HANDLE_VALUE; PowerSetRequest and PowerClearRequest of the
// system-required kind.
HANDLE CreatePowerRequest(REASON_CONTEXT* context);
BOOL SetSystemRequired(HANDLE request);
BOOL ClearSystemRequired(HANDLE request);

namespace seams {

// FileRenameInfoEx refused, as on FAT32 and exFAT, many network shares and
// Windows before 10 1607 (Wine refuses it always).
void RefuseRenameByHandle(bool refuse);
// The next `count` moves fail with `error`: a sharing violation while
// Explorer's thumbnailer or a virus scanner holds the file for a moment.
void FailNextMoves(int count, DWORD error);
// A path of MAX_PATH or more without "\\?\" fails with
// ERROR_PATH_NOT_FOUND, as on Windows without the LongPathsEnabled policy
// (the default; Wine opens such paths).
void RefuseLongPathsWithoutPrefix(bool refuse);
// The process ends (exit code kEndedAtCall) at the `n`-th move or delete
// from now, before it is made: a kill or a power loss at that step.
inline constexpr UINT kEndedAtCall = 3;
void EndProcessAtCall(int n);
// The next `count` accepts fail with `error` before taking anything:
// WSAECONNRESET, a queued connection its client reset first (Wine hands
// such a connection over), or WSAEMFILE, no socket left ("accept function"
// in the Winsock docs).
void FailNextAccepts(int count, int error);
// Power requests are made, set and cleared, as on Windows 7 and later
// (Wine's PowerCreateRequest fails with ERROR_CALL_NOT_IMPLEMENTED, and its
// PowerSetRequest is a stub): the request is then an event's handle.
void MakePowerRequests(bool make);

}  // namespace seams

}  // namespace platform::windows
