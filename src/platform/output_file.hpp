// A file written under a temporary name and moved over its target once it
// is whole: an upload. Until then it never outlives the process that writes
// it, where the system allows: on Windows it is hidden and marked to be
// deleted when closed; on Linux it has no name at all (O_TMPFILE).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// An upload's bytes are handed to the disk in stretches of this size as
// they arrive, so that the commit's flush, which the answer waits for,
// finds little left to write (figures: bench/README.md, "Write-behind").
inline constexpr std::uint64_t kWriteBehindStretch = 8u << 20;

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates a new file in `folder`; when it has a name, the name begins
    // with `prefix` and is unique.
    void CreateUnique(const std::string& folder, const std::string& prefix, std::error_code& ec);
    // Appends; each whole stretch of kWriteBehindStretch bytes is handed to
    // the disk as it completes (write-behind).
    void Write(const char* data, std::size_t n, std::error_code& ec);
    // Flushes to disk, closes and moves the file over `target`, replacing it.
    // Commits of one target in this process take turns.
    void CommitAs(const std::string& target, std::error_code& ec);
    // Closes and deletes the file (also done by the destructor).
    void Discard();

  private:
    enum class Created { kCreated, kExists, kFailed };
    // The system's steps, which CommitAs and CreateUnique put in order.
    // An unnamed file where the system makes one; false (and nothing made,
    // ec clear) where it cannot, and a named one is made instead.
    bool CreateUnnamed(const std::string& folder, std::error_code& ec);
    Created CreateNamed(const std::string& path, std::error_code& ec);
    void WriteBytes(const char* data, std::size_t n, std::error_code& ec);
    // Hands the stretch just completed, [from, to), to the disk, and waits
    // for the one before it (Windows: for this one): the page cache then
    // holds at most two stretches that the commit's flush must wait for,
    // however slow the disk. Errors are the commit's flush's to report.
    void WriteBehind(std::uint64_t from, std::uint64_t to);
    std::error_code FlushToDisk();
    // Makes the file a lasting, visible one with a name: linked in under a
    // unique name when unnamed, no longer hidden nor to be deleted on close.
    std::error_code Keep();
    // Replaces `target` by the open file where the system can do that while
    // others read the target; false where it cannot.
    bool ReplaceWhileOpen(const std::string& target);
    std::error_code Close();
    static std::error_code ReplaceByName(const std::string& from, const std::string& target);
    static void Remove(const std::string& path);
    // Makes the new name of `target` survive a crash.
    static void MakeNameDurable(const std::string& target);
    // A new name in the folder, beginning with the prefix.
    std::string UniqueName() const;

    std::intptr_t handle_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t handedToDisk_ = 0;
    std::string folder_;
    std::string prefix_;
    std::string path_;  // empty while the file has no name
    // Windows: marked to be deleted when closed, until Keep().
    bool markedForDeletion_ = false;
};

// Removes what killed runs left of their temporary files in `folder` (the
// names beginning with `prefix`), of any age, but nothing that a running
// process still writes. A replace that a crash cut short between its moves
// is finished first: its target then holds the old content or the new one,
// whole, never neither.
void SweepAbandoned(const std::string& folder, std::string_view prefix);

// How many commits of this process have ended. A reader that found `path`
// missing after reading CommitsEnded() as `endedBefore` waits with
// WaitOutCommitOf while a commit replaces it; true when one did, or when
// any ended meanwhile, so that a second look may find the file.
std::uint64_t CommitsEnded();
bool WaitOutCommitOf(const std::string& path, std::uint64_t endedBefore);

// The system's steps of SweepAbandoned. Puts back what an interrupted
// replace had moved aside, from the records among `names` (entries of
// `folder`), and gives the names that a replace under way still uses.
std::vector<std::string> FinishInterruptedReplaces(const std::string& folder,
                                                   const std::vector<std::string>& names);
// Removes the temporary file at `path` unless a running process still
// writes it (one that was killed left it behind). On Linux a live writer
// holds a lock that dies with it; on Windows the writer shares no delete
// access, so the delete fails.
void RemoveIfAbandoned(const std::string& path);

}  // namespace platform
