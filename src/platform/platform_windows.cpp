// Windows.
// The order matters: winsock2 before windows.h, shellapi after it.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <iphlpapi.h>
#include <netlistmgr.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <type_traits>
#include <vector>

#include "platform/platform.hpp"

namespace platform {

const char* const kLineEnd = "\r\n";
const char kSeparator = '\\';

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

namespace {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                          nullptr, nullptr);
    return utf8;
}

std::error_code LastError() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 name devices in every folder,
// with any extension; so do COM and LPT followed by a superscript 1, 2 or 3
// (the "Naming Files, Paths, and Namespaces" page of the Win32 docs).
bool IsDeviceName(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char& c : base) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    const std::string_view digit = std::string_view(base).substr(3);
    // UTF-8 of U+00B9, U+00B2 and U+00B3.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(Wide(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Narrow(path.native());
}

bool IsPlainEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || Wide(name).size() > 255) {
        return false;
    }
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(ch) != std::string_view::npos) {
            return false;
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        return false;
    }
    return !IsDeviceName(name);
}

bool IsSafePathSegment(std::string_view segment) {
    return segment.find('\\') == std::string_view::npos &&
           segment.find(':') == std::string_view::npos && !IsDeviceName(segment);
}

std::vector<std::string> CommandLineWords(int, char**) {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) {
        return words;
    }
    for (int i = 0; i < count; ++i) {
        words.push_back(Narrow(wide[i]));
    }
    ::LocalFree(wide);
    return words;
}

std::optional<std::string> RegistryDesktopPath() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                        KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD bytes = 0;
    std::optional<std::string> result;
    if (::RegQueryValueExW(key, L"Desktop", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (::RegQueryValueExW(key, L"Desktop", nullptr, &type,
                               reinterpret_cast<LPBYTE>(value.data()), &bytes) == ERROR_SUCCESS) {
            value.resize(wcsnlen(value.c_str(), value.size()));
            result = Narrow(value);
        }
    }
    ::RegCloseKey(key);
    return result;
}

// ---- console --------------------------------------------------------------

namespace {

HANDLE StreamHandle(Stream stream) {
    return ::GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != FALSE;
}

// Switches on the console's interpretation of colour sequences; false where
// the console cannot (before Windows 10).
bool EnableColours(HANDLE handle) {
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) {
        return true;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT |
                                        ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

// A console takes text, not bytes: the C runtime's byte writes reach it one
// byte at a time, read in the console's code page, with colour sequences
// torn apart. So a console gets the text as UTF-16 through WriteConsoleW,
// as Python 3.6+, Rust and Go do, in pieces that never split a surrogate pair.
void WriteConsoleText(HANDLE handle, std::string_view utf8) {
    const std::wstring wide = Wide(utf8);
    constexpr std::size_t kPiece = 16 * 1024;
    std::size_t done = 0;
    while (done < wide.size()) {
        std::size_t piece = std::min(kPiece, wide.size() - done);
        if (done + piece < wide.size() && IS_HIGH_SURROGATE(wide[done + piece - 1])) {
            --piece;
        }
        DWORD written = 0;
        if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(piece), &written,
                             nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}

void WriteBytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

}  // namespace

void ClearConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    HANDLE out = StreamHandle(Stream::kOutput);
    // Only a real console is cleared: redirected output gets no form feed.
    if (!IsConsole(out)) {
        return;
    }
    [[maybe_unused]] int ignored = std::system("cls");
    ignored = std::system("");
    EnableColours(out);
}

void WriteStream(Stream stream, std::string_view utf8) {
    // Every LF becomes CR LF, as the C runtime's text mode wrote it before:
    // what reaches a pipe or a file keeps Windows line ends.
    std::string text;
    text.reserve(utf8.size() + utf8.size() / 16);
    for (char c : utf8) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    HANDLE handle = StreamHandle(stream);
    if (IsConsole(handle)) {
        WriteConsoleText(handle, text);
    } else {
        WriteBytes(handle, text);
    }
}

bool StreamIsTerminal(Stream stream) {
    return IsConsole(StreamHandle(stream));
}

bool StreamShowsColours(Stream stream) {
    static const bool output = EnableColours(StreamHandle(Stream::kOutput));
    static const bool error = EnableColours(StreamHandle(Stream::kError));
    return stream == Stream::kOutput ? output : error;
}

namespace {

std::atomic<bool> gInterrupted{false};
std::mutex gInputMutex;
std::condition_variable gInputReady;
std::deque<std::string> gLines;
bool gInputEnded = false;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        gInterrupted.store(true);
        gInputReady.notify_all();
        return TRUE;
    }
    return FALSE;
}

// One read of standard input as UTF-8: from a console through ReadConsoleW,
// so any characters typed arrive whole; from a pipe or file as bytes.
bool ReadInput(HANDLE in, std::string& bytes) {
    bytes.clear();
    DWORD mode = 0;
    if (::GetConsoleMode(in, &mode)) {
        wchar_t wide[2048];
        DWORD got = 0;
        if (!::ReadConsoleW(in, wide, 2048, &got, nullptr)) {
            return false;
        }
        bytes = Narrow(std::wstring_view(wide, got));
        return true;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
        return false;
    }
    bytes.assign(buffer, got);
    return true;
}

// Console reads cannot be waited on together with an interrupt, so one
// thread reads standard input for the whole run and hands on whole lines.
void ReadInputForever() {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    std::string bytes;
    for (;;) {
        const bool ok = ReadInput(in, bytes);
        if (!ok || bytes.empty()) {
            // Ctrl+C also ends a console read with nothing; only a real end counts.
            ::Sleep(100);
            if (gInterrupted.load() && ok) {
                continue;
            }
            std::lock_guard<std::mutex> lock(gInputMutex);
            if (!line.empty()) {
                gLines.push_back(line);
            }
            gInputEnded = true;
            gInputReady.notify_all();
            return;
        }
        std::lock_guard<std::mutex> lock(gInputMutex);
        for (char c : bytes) {
            if (c == '\n') {
                gLines.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line.push_back(c);
            }
        }
        gInputReady.notify_all();
    }
}

}  // namespace

void InstallInterruptHandler() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool InterruptRequested() {
    return gInterrupted.load();
}

void RestoreDefaultInterrupt() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

LineResult ReadLine(std::string& line, bool interruptible) {
    static std::once_flag readerStarted;
    std::call_once(readerStarted, [] {
        if (!StartDetachedThread(ReadInputForever)) {
            // Without a reader the prompt ends as at the end of input.
            std::lock_guard<std::mutex> lock(gInputMutex);
            gInputEnded = true;
        }
    });
    std::unique_lock<std::mutex> lock(gInputMutex);
    gInputReady.wait(lock, [&] {
        return !gLines.empty() || gInputEnded || (interruptible && gInterrupted.load());
    });
    if (!gLines.empty()) {
        line = gLines.front();
        gLines.pop_front();
        return LineResult::kLine;
    }
    if (gInputEnded) {
        return LineResult::kEnd;
    }
    return LineResult::kInterrupted;
}

bool WaitForConnection(SocketHandle listener, std::chrono::milliseconds timeout) {
    auto left = timeout;
    while (!gInterrupted.load()) {
        const auto slice = std::min(left, std::chrono::milliseconds(100));
        WSAPOLLFD fd{};
        fd.fd = static_cast<SOCKET>(listener);
        fd.events = POLLRDNORM;
        const int ready = ::WSAPoll(&fd, 1, static_cast<INT>(slice.count()));
        if (ready != 0) {
            return !gInterrupted.load();
        }
        left -= slice;
        if (left <= std::chrono::milliseconds::zero()) {
            return true;
        }
    }
    return false;
}

// ---- sockets --------------------------------------------------------------

namespace {

enum class PeekWait { kReady, kTimedOut, kUnavailable };

// Waits for a read with a blocking one-byte peek under SO_RCVTIMEO, so the
// wait is on this socket alone. Under Wine, waits in WSAPoll cost more the
// more of them are pending (as if the Wine server walked them all on every
// socket event): with 3,000 idle connections, their clients closing them at
// once froze serving for 114 s (16 s with 1,500), where this wait releases
// all 3,000 in 1.4 s. On Windows a blocking receive that times out leaves
// the connection in an indeterminate state (SO_RCVTIMEO in the setsockopt
// documentation); every read timeout here ends the connection, so nothing
// reads from it after that.
PeekWait WaitToReadByPeeking(SOCKET socket, std::chrono::milliseconds timeout) {
    u_long blocking = 0;
    if (::ioctlsocket(socket, FIONBIO, &blocking) != 0) {
        return PeekWait::kUnavailable;
    }
    // 0 would mean no limit at all.
    const DWORD limit = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 1, 0x7FFFFFFF));
    PeekWait result = PeekWait::kUnavailable;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit) == 0) {
        char byte = 0;
        const int got = ::recv(socket, &byte, 1, MSG_PEEK);
        const int error = got == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        result = error == WSAETIMEDOUT     ? PeekWait::kTimedOut
                 : error == WSAEWOULDBLOCK ? PeekWait::kUnavailable
                                           : PeekWait::kReady;
    }
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
        // Left blocking, a later read could wait without limit: end it now.
        return PeekWait::kTimedOut;
    }
    return result;
}

}  // namespace

bool WaitForSocket(SocketHandle socket, SocketWait direction, std::chrono::milliseconds timeout) {
    if (direction == SocketWait::kRead) {
        const PeekWait peeked = WaitToReadByPeeking(static_cast<SOCKET>(socket), timeout);
        if (peeked != PeekWait::kUnavailable) {
            return peeked == PeekWait::kReady;
        }
    }
    WSAPOLLFD fd{};
    fd.fd = static_cast<SOCKET>(socket);
    fd.events = direction == SocketWait::kRead ? POLLRDNORM : POLLWRNORM;
    const int ready = ::WSAPoll(&fd, 1, static_cast<INT>(std::max<long long>(timeout.count(), 0)));
    return ready != 0;
}

// ---- files ----------------------------------------------------------------

namespace {
HANDLE AsHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
std::intptr_t FromHandle(HANDLE h) {
    return reinterpret_cast<std::intptr_t>(h);
}
constexpr std::intptr_t kClosed = -1;

// A FILETIME (100 ns ticks since 1601) as nanoseconds since 1970.
std::int64_t UnixNanoseconds(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}
}  // namespace

InputFile::~InputFile() {
    if (handle_ != kClosed) {
        ::CloseHandle(AsHandle(handle_));
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), mtimeNs_(other.mtimeNs_) {
    other.handle_ = kClosed;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != kClosed) {
            ::CloseHandle(AsHandle(handle_));
        }
        handle_ = other.handle_;
        size_ = other.size_;
        mtimeNs_ = other.mtimeNs_;
        other.handle_ = kClosed;
    }
    return *this;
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
    file.mtimeNs_ = UnixNanoseconds(data.ftLastWriteTime);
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
// queues the rest, so a block loop keeps parallel downloads parallel.
void InputFile::SendTo(SocketHandle socket, std::uint64_t offset, std::uint64_t length,
                       std::chrono::milliseconds stall, std::error_code& ec,
                       std::atomic<std::uint64_t>* progress, RateFloor* floor) {
    constexpr std::size_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    ec.clear();
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock));
        const std::size_t got = ReadAt(offset, buffer.get(), want, ec);
        if (ec) {
            return;
        }
        if (got == 0) {
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        std::size_t done = 0;
        while (done < got) {
            const int sent = ::send(static_cast<SOCKET>(socket), buffer.get() + done,
                                    static_cast<int>(got - done), 0);
            if (sent <= 0) {
                const int error = ::WSAGetLastError();
                if (error == WSAEWOULDBLOCK) {
                    if (!WaitForSocket(socket, SocketWait::kWrite, stall)) {
                        ec = std::make_error_code(std::errc::timed_out);
                        return;
                    }
                    continue;
                }
                // Transient: the system is short of buffers for a moment.
                if (error == WSAEINTR || error == WSAENOBUFS) {
                    ::Sleep(1);
                    continue;
                }
                ec = std::error_code(error, std::system_category());
                return;
            }
            done += static_cast<std::size_t>(sent);
            if (progress) {
                progress->fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
            }
            if (floor && !floor->Moved(static_cast<std::uint64_t>(sent))) {
                ec = std::make_error_code(std::errc::timed_out);
                return;
            }
        }
        offset += got;
        length -= got;
    }
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::CreateUnique(const std::string& folder, const std::string& prefix,
                              std::error_code& ec) {
    // Trivially destructible, so nothing runs when the thread ends (see
    // StartDetachedThread on Windows).
    static_assert(std::is_trivially_destructible_v<std::mt19937_64>);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        std::string path = folder;
        if (!path.empty() && !IsSeparator(path.back())) {
            path += '\\';
        }
        path += prefix;
        path += suffix;
        HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = FromHandle(h);
            path_ = path;
            ec.clear();
            return;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS) {
            ec = LastError();
            return;
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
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

namespace {

// Moves the open file `h` over `target` even while readers hold the target
// open: the POSIX-like replace of Windows 10 1607 and later
// (FILE_RENAME_FLAG_POSIX_SEMANTICS with FileRenameInfoEx, documented for
// FILE_RENAME_INFORMATION); readers keep the old bytes. False where the
// system refuses it.
// FileRenameInfoEx is 22 in FILE_INFO_BY_HANDLE_CLASS; mingw-w64 declares
// it only for a _WIN32_WINNT above the Windows 10 we build for.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool ReplaceByHandle(HANDLE h, const std::string& target) {
    std::wstring full(MAX_PATH, L'\0');
    const std::wstring wide = Wide(target);
    DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    }
    if (length == 0) {
        return false;
    }
    full.resize(length);
    const DWORD nameBytes = static_cast<DWORD>(full.size() * sizeof(wchar_t));
    std::vector<unsigned char> storage(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->RootDirectory = nullptr;
    info->FileNameLength = nameBytes;
    std::memcpy(info->FileName, full.data(), nameBytes);
    return ::SetFileInformationByHandle(h, kFileRenameInfoEx, info,
                                        static_cast<DWORD>(storage.size())) != FALSE;
}

// Where the POSIX-like replace is refused (before Windows 10 1607, and
// under Wine): the classic replace, which fails while anyone has the target
// open. Then the open target is first renamed aside, which its readers'
// FILE_SHARE_DELETE allows, and deleted once the new file has its name;
// readers keep the old bytes. The aside name carries the temporary file's
// prefix, so it is never listed and a leftover is swept at the next start.
bool ReplaceByName(const std::string& from, const std::string& target) {
    const std::wstring source = Wide(from);
    const std::wstring destination = Wide(target);
    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(source.c_str(), destination.c_str(), kReplace)) {
        return true;
    }
    const DWORD refused = ::GetLastError();
    if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION) {
        return false;
    }
    const std::wstring aside = source + L".old";
    if (!::MoveFileExW(destination.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        ::SetLastError(refused);
        return false;
    }
    if (!::MoveFileExW(source.c_str(), destination.c_str(), kReplace)) {
        const DWORD failed = ::GetLastError();
        ::MoveFileExW(aside.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH);
        ::SetLastError(failed);
        return false;
    }
    ::DeleteFileW(aside.c_str());
    return true;
}

}  // namespace

void OutputFile::CommitAs(const std::string& target, std::error_code& ec) {
    HANDLE h = AsHandle(handle_);
    // On disk before it takes the target's name: an answered upload
    // survives a crash or power loss.
    if (!::FlushFileBuffers(h)) {
        ec = LastError();
        Discard();
        return;
    }
    const bool replaced = ReplaceByHandle(h, target);
    handle_ = kClosed;
    const bool closed = ::CloseHandle(h) != FALSE;
    if (!replaced && closed && !ReplaceByName(path_, target)) {
        ec = LastError();
        ::DeleteFileW(Wide(path_).c_str());
    } else if (!closed) {
        ec = LastError();
    } else {
        ec.clear();
    }
    path_.clear();
}

void OutputFile::Discard() {
    if (handle_ != kClosed) {
        ::CloseHandle(AsHandle(handle_));
        handle_ = kClosed;
    }
    if (!path_.empty()) {
        ::DeleteFileW(Wide(path_).c_str());
        path_.clear();
    }
}

void AppendWhole(const std::string& path, std::string_view bytes, std::error_code& ec) {
    // FILE_APPEND_DATA alone makes every write land at the current end.
    HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = LastError();
        return;
    }
    DWORD written = 0;
    ec.clear();
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        ec = LastError();
    } else if (!::FlushFileBuffers(h)) {
        // An acknowledged message must survive a crash of the PC.
        ec = LastError();
    }
    if (!::CloseHandle(h) && !ec) {
        ec = LastError();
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
        info.mtime_ns = UnixNanoseconds(data.ftLastWriteTime);
    }
    ::CloseHandle(h);
    return info;
}

// ---- folders ---------------------------------------------------------------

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
        std::string path = folder;
        if (path.empty() || !IsSeparator(path.back())) {
            path += kSeparator;
        }
        path += name;
        const FileInfo target = Stat(path);
        entry.timed = target.exists;
        entry.mtimeNs = target.mtime_ns;
        return;
    }
    entry.timed = true;
    entry.mtimeNs = UnixNanoseconds(data.ftLastWriteTime);
}

}  // namespace

bool ReadFolder(const std::string& folder, bool withTimes, FolderListing& listing) {
    std::wstring pattern = Wide(folder);
    if (pattern.empty() || (pattern.back() != L'\\' && pattern.back() != L'/')) {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW data{};
    // Basic information skips the short 8.3 names; a large fetch asks the
    // file system for many entries per call.
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // Only a drive's empty root has no entries at all, not even ".".
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const std::wstring_view wideName(data.cFileName);
        if (wideName == L"." || wideName == L"..") {
            continue;
        }
        const std::string name = Narrow(wideName);
        FolderListing::Entry entry{};
        entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
        entry.nameLength = static_cast<std::uint32_t>(name.size());
        Classify(data, folder, name, withTimes, entry);
        listing.names += name;
        listing.entries.push_back(entry);
    } while (::FindNextFileW(find, &data));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(find);
    return complete;
}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// ---- network adapters -----------------------------------------------------

const char* const kHostsFile = "C:\\Windows\\System32\\drivers\\etc\\hosts";

namespace {

std::string AddressText(const SOCKADDR* address) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::InetNtopA(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
}

NetworkAdapter AdapterFacts(const IP_ADAPTER_ADDRESSES& entry) {
    NetworkAdapter adapter;
    adapter.name = entry.FriendlyName ? Narrow(entry.FriendlyName) : std::string();
    adapter.description = entry.Description ? Narrow(entry.Description) : std::string();
    adapter.loopback = entry.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    adapter.hasGateway = entry.FirstGatewayAddress != nullptr;
    // Tunnels, PPP links (VPNs) and the "proprietary virtual" type that
    // Hyper-V and other virtual switches report.
    adapter.virtualType = entry.IfType == IF_TYPE_TUNNEL || entry.IfType == IF_TYPE_PPP ||
                          entry.IfType == IF_TYPE_PROP_VIRTUAL;
    for (auto* unicast = entry.FirstUnicastAddress; unicast; unicast = unicast->Next) {
        if (unicast->Address.lpSockaddr->sa_family == AF_INET) {
            adapter.ipv4.push_back(AddressText(unicast->Address.lpSockaddr));
        }
    }
    return adapter;
}

}  // namespace

std::vector<NetworkAdapter> NetworkAdapters() {
    constexpr ULONG kFlags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                             GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result =
            ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                   reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<NetworkAdapter> adapters;
    if (result != NO_ERROR) {
        return adapters;
    }
    for (auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); entry;
         entry = entry->Next) {
        if (entry->OperStatus == IfOperStatusUp) {
            NetworkAdapter adapter = AdapterFacts(*entry);
            if (!adapter.ipv4.empty()) {
                adapters.push_back(std::move(adapter));
            }
        }
    }
    return adapters;
}

// The Network List Manager names each connected network's category; the
// firewall's public profile applies to a network in the public category.
std::optional<bool> PublicNetworkProfile() {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
        return std::nullopt;
    }
    std::optional<bool> result;
    INetworkListManager* manager = nullptr;
    IEnumNetworks* networks = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                     IID_INetworkListManager,
                                     reinterpret_cast<void**>(&manager))) &&
        SUCCEEDED(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks))) {
        INetwork* network = nullptr;
        ULONG fetched = 0;
        while (networks->Next(1, &network, &fetched) == S_OK && fetched == 1) {
            NLM_NETWORK_CATEGORY category;
            if (SUCCEEDED(network->GetCategory(&category))) {
                result = result.value_or(false) || category == NLM_NETWORK_CATEGORY_PUBLIC;
            }
            network->Release();
        }
    }
    if (networks) {
        networks->Release();
    }
    if (manager) {
        manager->Release();
    }
    if (SUCCEEDED(init)) {
        ::CoUninitialize();
    }
    return result;
}

// ---- time and threads -----------------------------------------------------

std::tm LocalTime(std::time_t t) {
    std::tm result{};
    ::localtime_s(&result, &t);
    return result;
}

std::tm UtcTime(std::time_t t) {
    std::tm result{};
    ::gmtime_s(&result, &t);
    return result;
}

long UtcOffsetSeconds(std::time_t t) {
    // The UTC fields read as local time name a moment `offset` earlier.
    std::tm utc = UtcTime(t);
    utc.tm_isdst = -1;
    return static_cast<long>(std::difftime(t, std::mktime(&utc)));
}

namespace {
DWORD WINAPI RunDetached(void* parameter) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
    (*body)();
    return 0;
}
}  // namespace

// A native thread, not std::thread. With mingw, std::thread runs on
// winpthreads, and under load a thread started just as a detached one ended
// now and then ended at once without running its body: the connection it
// was handed was then neither served nor closed.
// No thread_local of a type with a destructor anywhere in the program: the
// runtime frees a thread's emulated thread_local storage before it runs
// their destructors, and under load the freed block was handed to the next
// thread's body, which then crashed at start.
bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    auto* parameter = new std::function<void()>(std::move(body));
    HANDLE thread = ::CreateThread(nullptr, stackBytes, RunDetached, parameter,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        delete parameter;
        return false;
    }
    ::CloseHandle(thread);
    return true;
}

void LimitRetainedMemory() {
    // Nothing to do: a growable heap takes blocks above about 1 MiB (on
    // 64-bit) straight from VirtualAlloc and releases them when freed, as
    // HeapCreate's documentation says; and the C runtime allocates from one
    // process heap, not from one arena per thread.
}

}  // namespace platform
