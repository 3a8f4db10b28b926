// What every system does the same way, written once over the primitives of
// the *_posix.cpp and *_windows.cpp pairs.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <type_traits>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"

namespace platform {

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !IsSeparator(path.back())) {
        path += kSeparator;
    }
    path += name;
    return path;
}

PathParts SplitPath(std::string_view path) {
    for (std::size_t at = path.size(); at > 0; --at) {
        if (IsSeparator(path[at - 1])) {
            // The root's own separator stays with the folder.
            return {path.substr(0, at == 1 ? 1 : at - 1), path.substr(at)};
        }
    }
    return {".", path};
}

std::string ToSystemLineEnds(std::string_view text) {
    const std::string_view lineEnd = kLineEnd;
    if (lineEnd == "\n") {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

// ---- commits under way ------------------------------------------------------

namespace {

// The targets that commits of this process replace at the moment, so that a
// reader who finds one missing can wait for its commit instead of answering
// that it is not there.
class CommitsUnderWay {
  public:
    void Begin(const std::string& target) {
        const std::lock_guard<std::mutex> lock(mutex_);
        targets_.push_back(target);
    }
    void End(const std::string& target) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            targets_.erase(std::find(targets_.begin(), targets_.end(), target));
            ++ended_;
        }
        changed_.notify_all();
    }
    std::uint64_t Ended() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    // Waits while a commit of `path` is under way. True when one was, or
    // when any commit ended since `endedBefore` was read (the path may have
    // been missing for it): a new look at the path may then find it.
    bool WaitOut(const std::string& path, std::uint64_t endedBefore) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto underWay = [&] {
            return std::any_of(targets_.begin(), targets_.end(),
                               [&](const std::string& t) { return SameLocation(t, path); });
        };
        const bool waited = underWay();
        changed_.wait(lock, [&] { return !underWay(); });
        return waited || ended_ != endedBefore;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> targets_;
    std::uint64_t ended_ = 0;
};

CommitsUnderWay& Commits() {
    static CommitsUnderWay* commits = new CommitsUnderWay;
    return *commits;
}

// A commit of `target` under way for as long as it lives.
class CommitScope {
  public:
    explicit CommitScope(const std::string& target) : target_(target) { Commits().Begin(target); }
    ~CommitScope() { Commits().End(target_); }
    CommitScope(const CommitScope&) = delete;
    CommitScope& operator=(const CommitScope&) = delete;

  private:
    const std::string& target_;
};

}  // namespace

// ---- reading and sending a file ---------------------------------------------

InputFile InputFile::Open(const std::string& path, std::error_code& ec) {
    const std::uint64_t endedBefore = Commits().Ended();
    InputFile file = OpenOnce(path, ec);
    if (ec && Commits().WaitOut(path, endedBefore)) {
        file = OpenOnce(path, ec);
    }
    return file;
}

InputFile::~InputFile() {
    Close();
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), mtimeNs_(other.mtimeNs_) {
    other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        size_ = other.size_;
        mtimeNs_ = other.mtimeNs_;
        other.handle_ = -1;
    }
    return *this;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::error_code ec;
    InputFile file = InputFile::Open(path, ec);
    if (ec) {
        return std::nullopt;
    }
    std::string content(file.Size(), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const std::size_t n = file.ReadAt(got, content.data() + got, content.size() - got, ec);
        if (ec) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    content.resize(got);
    return content;
}

namespace {

// Sends all `n` bytes, waiting for room while the client takes them.
void SendAll(SocketHandle socket, const char* data, std::size_t n, std::chrono::milliseconds stall,
             TransferMeter& meter, std::error_code& ec) {
    while (n > 0) {
        std::size_t sent = 0;
        switch (SendSome(socket, data, n, sent, ec)) {
            case SendResult::kFailed:
                return;
            case SendResult::kWouldBlock:
                if (!WaitForSocket(socket, SocketWait::kWrite, stall)) {
                    ec = std::make_error_code(std::errc::timed_out);
                    return;
                }
                continue;
            case SendResult::kSent:
                break;
        }
        data += sent;
        n -= sent;
        if (!meter.Moved(sent)) {
            ec = std::make_error_code(std::errc::timed_out);
            return;
        }
    }
}

}  // namespace

void InputFile::SendTo(SocketHandle socket, std::uint64_t offset, std::uint64_t length,
                       std::chrono::milliseconds stall, TransferMeter meter, std::error_code& ec) {
    ec.clear();
    if (SendBySystem(socket, offset, length, stall, meter, ec)) {
        return;
    }
    constexpr std::size_t kBlock = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kBlock));
        const std::size_t got = ReadAt(offset, buffer.get(), want, ec);
        if (ec) {
            return;
        }
        if (got == 0) {
            // The file shrank under us: the answer can no longer be completed.
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        SendAll(socket, buffer.get(), got, stall, meter, ec);
        if (ec) {
            return;
        }
        offset += got;
        length -= got;
    }
}

// ---- writing a file under a temporary name ----------------------------------

OutputFile::~OutputFile() {
    Discard();
}

std::string OutputFile::UniqueName() const {
    // Trivially destructible, so nothing runs when the thread ends (see
    // StartDetachedThread on Windows).
    static_assert(std::is_trivially_destructible_v<std::mt19937_64>);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    return JoinPath(folder_, prefix_ + suffix);
}

void OutputFile::CreateUnique(const std::string& folder, const std::string& prefix,
                              std::error_code& ec) {
    folder_ = folder;
    prefix_ = prefix;
    if (CreateUnnamed(folder, ec) || ec) {
        return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = UniqueName();
        switch (CreateNamed(path, ec)) {
            case Created::kCreated:
                path_ = std::move(path);
                return;
            case Created::kFailed:
                return;
            case Created::kExists:
                break;
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
}

void OutputFile::CommitAs(const std::string& target, std::error_code& ec) {
    // On disk before it takes the target's name: an answered upload
    // survives a crash or power loss.
    ec = FlushToDisk();
    if (!ec) {
        ec = Keep();
    }
    if (ec) {
        Discard();
        return;
    }
    // Commits of one name at once would otherwise meet halfway in the
    // replace that moves the old file aside (on Windows, where the POSIX
    // replace is refused); a commit is a few renames, so they take turns.
    static std::mutex turns;
    const std::lock_guard<std::mutex> turn(turns);
    bool replaced = false;
    {
        const CommitScope underWay(target);
        replaced = ReplaceWhileOpen(target);
        ec = Close();
        if (!ec && !replaced) {
            ec = ReplaceByName(path_, target);
        }
    }
    if (ec && !replaced) {
        Remove(path_);
    }
    path_.clear();
    if (!ec) {
        MakeNameDurable(target);
    }
}

void SweepAbandoned(const std::string& folder, std::string_view prefix) {
    FolderListing listing;
    ReadFolder(folder, false, listing);
    std::vector<std::string> names;
    for (const FolderListing::Entry& entry : listing.entries) {
        const std::string_view name = listing.Name(entry);
        if (entry.kind == FolderListing::Kind::kFile && name.substr(0, prefix.size()) == prefix) {
            names.emplace_back(name);
        }
    }
    const std::vector<std::string> inUse = FinishInterruptedReplaces(folder, names);
    for (const std::string& name : names) {
        if (std::find(inUse.begin(), inUse.end(), name) == inUse.end()) {
            RemoveIfAbandoned(JoinPath(folder, name));
        }
    }
}

void OutputFile::Discard() {
    Close();
    if (!path_.empty()) {
        Remove(path_);
        path_.clear();
    }
}

}  // namespace platform
