// Files: reading one and sending it to a socket, appending whole records,
// reading and writing small ones whole, what the system says of one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/rate_floor.hpp"
#include "platform/sockets.hpp"

namespace platform {

// Counts the bytes of a transfer as they go: into `progress` for the
// operator's view, and against `floor`, which may find it too slow.
struct TransferMeter {
    std::atomic<std::uint64_t>* progress = nullptr;
    RateFloor* floor = nullptr;

    // False once the floor finds the transfer too slow.
    bool Moved(std::uint64_t n) {
        if (progress) {
            progress->fetch_add(n, std::memory_order_relaxed);
        }
        return !floor || floor->Moved(n);
    }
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
    // A name that a commit of this process (OutputFile::CommitAs) replaces
    // at that moment is opened once the commit has ended: where the system
    // moves the old file aside first, the name is missing for a moment.
    static InputFile Open(const std::string& path, std::error_code& ec);

    // Size and modification time (ns since the Unix epoch) of the opened
    // file itself, whatever happens to its name afterwards.
    std::uint64_t Size() const { return size_; }
    std::int64_t ModifiedNs() const { return mtimeNs_; }
    // Reads up to `n` bytes at `offset`; 0 at the end.
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t n, std::error_code& ec);
    // Sends `length` bytes from `offset` to a connected socket, without
    // copying them through the program where the system allows. Fails with
    // timed_out once the client takes nothing for `stall` (where the bytes
    // go through the program: less than ConnectedSocket::kMostPerSend in
    // it), or when the meter's floor finds it too slow.
    void SendTo(ConnectedSocket& socket, std::uint64_t offset, std::uint64_t length,
                std::chrono::milliseconds stall, TransferMeter meter, std::error_code& ec);

  private:
    static InputFile OpenOnce(const std::string& path, std::error_code& ec);
    // The system's own file-to-socket call; false where there is none, and
    // nothing has been sent then.
    bool SendBySystem(ConnectedSocket& socket, std::uint64_t offset, std::uint64_t length,
                      std::chrono::milliseconds stall, TransferMeter& meter, std::error_code& ec);
    void Close();

    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t mtimeNs_ = 0;
    // Where the handle's own file pointer stands, for systems whose reads
    // at it cost less than reads at a given offset.
    std::uint64_t position_ = 0;
};

// Appends the text record `bytes` (whole lines) to the file at `path`
// (created if missing) in one write of an append-mode open, so concurrent
// appenders never interleave, and flushes it to disk. A record never starts
// mid-line: when the file does not end in a line end (a record cut short by
// a crash or a power loss, which nothing could trim), one is written first,
// so the next record is never glued onto the torn one. When the write fails
// part-way the file is cut back to its length before: nothing that was there
// is removed, and it holds only whole appends. Callers that append to one
// file from several threads hold one lock around it, so the end read first
// is still the end when the record is written or cut.
void AppendRecord(const std::string& path, std::string_view bytes, std::error_code& ec);

// True when `ec` says the system is out of descriptors or memory: the file
// may be fine, and a later try may succeed.
bool ShortOfResources(const std::error_code& ec);

// Modification time and size of a regular file, following links.
struct FileInfo {
    bool exists = false;
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // since the Unix epoch
};
FileInfo Stat(const std::string& path);

// The whole content of a file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
// Makes `bytes` the whole content of the file at `path` (created if
// missing, cut to nothing first if not).
void WriteWholeFile(const std::string& path, std::string_view bytes, std::error_code& ec);

// True when both paths name one and the same existing file or folder,
// whatever names lead there (links, case, short 8.3 names).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace platform
