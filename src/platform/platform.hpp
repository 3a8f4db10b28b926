// Every operating-system difference of the program sits behind this header.
// platform_posix.cpp and platform_windows.cpp implement it; nothing else in
// the tree may test which system it is built for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// The native socket handle type, wide enough for both systems.
using SocketHandle = std::uintptr_t;

// ---- text and paths -------------------------------------------------------

// "\n" on POSIX, "\r\n" on Windows: what an LF of a text file becomes on disk.
extern const char* const kLineEnd;
// The separator the system uses when it joins paths ('/' or '\\').
extern const char kSeparator;

// True when c separates path components on this system ('/' everywhere,
// also '\\' on Windows).
bool IsSeparator(char c);

// Paths are held as UTF-8 text everywhere; these convert at the boundary.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// True when `name` can be created as an ordinary entry directly inside a
// folder: no separator, not "." or "..", none of the names or characters the
// system refuses or gives a special meaning.
bool IsPlainEntryName(std::string_view name);

// True when a segment of a requested path names just an entry of its
// folder: on Windows no backslash, no drive or stream colon.
bool IsSafePathSegment(std::string_view segment);

// The program's command-line words, as UTF-8, first word included.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// The value "Desktop" of the per-user shell folders, where the system has one.
std::optional<std::string> RegistryDesktopPath();

// ---- console --------------------------------------------------------------

// Clears the screen and leaves the console interpreting ANSI colour sequences
// with UTF-8 output.
void ClearConsole();

enum class Stream { kOutput, kError };

// Writes `utf8` to standard output or error in one piece: to a console as
// text (UTF-16 through WriteConsoleW on Windows), to a pipe or a file as the
// bytes given. `utf8` must not end inside a character.
void WriteStream(Stream stream, std::string_view utf8);

// Whether the stream is a terminal (a console on Windows) rather than a
// pipe or a file: only a terminal can be redrawn in place.
bool StreamIsTerminal(Stream stream);

// False only for a Windows console that cannot interpret colour sequences
// (where they would show as text); everywhere else true.
bool StreamShowsColours(Stream stream);

enum class LineResult { kLine, kEnd, kInterrupted };

// Reads one line from standard input. With `interruptible`, an interrupt
// from the console (Ctrl+C) ends the wait with kInterrupted.
LineResult ReadLine(std::string& line, bool interruptible);

// ---- interrupts -----------------------------------------------------------

// Routes the console's interrupt (Ctrl+C) into InterruptRequested() instead
// of killing the process.
void InstallInterruptHandler();
bool InterruptRequested();
// Gives Ctrl+C its default effect again (end the process).
void RestoreDefaultInterrupt();

// Waits until `listener` has a connection to accept (true), or an interrupt
// arrived (false). Returns true on timeout as well, so callers re-check.
bool WaitForConnection(SocketHandle listener, std::chrono::milliseconds timeout);

// ---- sockets --------------------------------------------------------------

enum class SocketWait { kRead, kWrite };

// Waits until a read from (or a write to) `socket` would not block, or the
// socket has failed: true; false once `timeout` has passed first.
bool WaitForSocket(SocketHandle socket, SocketWait direction, std::chrono::milliseconds timeout);

// ---- network adapters -----------------------------------------------------

// What the system says of one network adapter; nothing here sends traffic.
struct NetworkAdapter {
    std::string name;         // "eth0", "Wi-Fi"
    std::string description;  // Windows: the driver's description; Linux: empty
    std::vector<std::string> ipv4;
    bool loopback = false;
    // A default route leaves through it.
    bool hasGateway = false;
    // The system's own word that no network card is behind it: a tunnel,
    // PPP or virtual interface type on Windows, no device on Linux.
    bool virtualType = false;
};

// The adapters that are up and carry IPv4 addresses (getifaddrs and
// /proc/net/route on Linux, GetAdaptersAddresses on Windows).
std::vector<NetworkAdapter> NetworkAdapters();

// Windows: whether a connected network is in the public profile, where the
// firewall keeps other devices out by default; nullopt where unknown.
std::optional<bool> PublicNetworkProfile();

// The file that maps host names to addresses on this system.
extern const char* const kHostsFile;

// Ends both directions of `socket` now, so a thread waiting on it wakes and
// sees the end; the socket itself stays open until its owner closes it.
void ShutdownSocket(SocketHandle socket);

// ---- files ----------------------------------------------------------------

// Cuts a transfer whose average rate over a whole window stays below a
// floor: a client that trickles a body, or reads an answer a byte at a
// time, keeps no place for long.
class RateFloor {
  public:
    RateFloor(std::uint64_t bytesPerSecond, std::chrono::milliseconds window)
        : bytesPerWindow_(bytesPerSecond * static_cast<std::uint64_t>(window.count()) / 1000),
          window_(window) {}

    // Counts `n` bytes moved; false once a window has ended below the floor.
    bool Moved(std::uint64_t n) {
        bytes_ += n;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < window_) {
            return true;
        }
        const bool fastEnough = bytes_ >= bytesPerWindow_;
        start_ = now;
        bytes_ = 0;
        return fastEnough;
    }

  private:
    std::uint64_t bytesPerWindow_;
    std::chrono::milliseconds window_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::uint64_t bytes_ = 0;
};

// A file opened for reading, closed on destruction.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path` (UTF-8) for reading; an error leaves the object closed.
    static InputFile Open(const std::string& path, std::error_code& ec);

    // Size and modification time (ns since the Unix epoch) of the opened
    // file itself, whatever happens to its name afterwards.
    std::uint64_t Size() const { return size_; }
    std::int64_t ModifiedNs() const { return mtimeNs_; }
    // Reads up to `n` bytes at `offset`; 0 at the end.
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t n, std::error_code& ec);
    // Sends `length` bytes from `offset` to a connected socket in
    // non-blocking mode, without copying them through the program where the
    // system allows. Fails with timed_out once the client takes nothing for
    // `stall`, or when `floor` (if given) finds it too slow. Adds each piece
    // sent to `progress` when given.
    void SendTo(SocketHandle socket, std::uint64_t offset, std::uint64_t length,
                std::chrono::milliseconds stall, std::error_code& ec,
                std::atomic<std::uint64_t>* progress = nullptr, RateFloor* floor = nullptr);

  private:
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t mtimeNs_ = 0;
};

// A file being written, removed on destruction unless committed.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a new, uniquely named file in `folder` whose name begins with
    // `prefix`.
    void CreateUnique(const std::string& folder, const std::string& prefix, std::error_code& ec);
    void Write(const char* data, std::size_t n, std::error_code& ec);
    // Flushes, closes and moves the file over `target`, replacing it.
    void CommitAs(const std::string& target, std::error_code& ec);
    // Closes and deletes the file (also done by the destructor).
    void Discard();

  private:
    std::intptr_t handle_ = -1;
    std::string path_;
};

// Appends `bytes` to the file at `path` (created if missing) in one write
// of an append-mode open, so concurrent appenders never interleave.
void AppendWhole(const std::string& path, std::string_view bytes, std::error_code& ec);

// Modification time and size of a regular file, following links.
struct FileInfo {
    bool exists = false;
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // since the Unix epoch
};
FileInfo Stat(const std::string& path);

// ---- folders ---------------------------------------------------------------

// One folder's entries, names kept in one buffer: a listing of 100,000 files
// costs a few allocations, not one per name.
struct FolderListing {
    enum class Kind : std::uint8_t {
        kFile,        // anything that is not a folder, links to files included
        kFolder,      // a folder, to be entered
        kFolderLink,  // a link (or junction) to a folder: neither listed nor entered
    };
    struct Entry {
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        Kind kind;
        bool timed;            // false when the time could not be read
        std::int64_t mtimeNs;  // since the Unix epoch, following links
    };
    std::string names;
    std::vector<Entry> entries;

    std::string_view Name(const Entry& entry) const {
        return std::string_view(names).substr(entry.nameOffset, entry.nameLength);
    }
};

// Reads the entries of `folder`, without "." and "..", in the order the file
// system gives them; with `withTimes`, also each file's modification time.
// False when the folder cannot be opened or its reading fails part-way.
bool ReadFolder(const std::string& folder, bool withTimes, FolderListing& listing);

// ---- time and threads -----------------------------------------------------

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// Seconds east of UTC of the local zone at `t`.
long UtcOffsetSeconds(std::time_t t);

// Makes the allocator keep little freed memory: large blocks go back to the
// system at once, so a burst of big pages does not stay with the process,
// and small freed blocks are kept in few arenas, not one per busy thread.
void LimitRetainedMemory();

// Starts `body` on a detached thread whose stack holds `stackBytes`; false
// if the system could not create it.
bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes = 256 * 1024);

}  // namespace platform
