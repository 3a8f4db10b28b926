// What both systems do alike with a file written under a temporary name:
// the order of a durable commit, the unique name, the sweep, over the
// primitives of output_file_posix.cpp and output_file_windows.cpp.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <type_traits>
#include <vector>

#include "platform/folders.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"

namespace platform {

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
            ended_.fetch_add(1, std::memory_order_release);
        }
        changed_.notify_all();
    }
    // Read on every open: no lock.
    std::uint64_t Ended() const { return ended_.load(std::memory_order_acquire); }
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
        return waited || ended_.load(std::memory_order_acquire) != endedBefore;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> targets_;
    std::atomic<std::uint64_t> ended_{0};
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

std::uint64_t CommitsEnded() {
    return Commits().Ended();
}

bool WaitOutCommitOf(const std::string& path, std::uint64_t endedBefore) {
    return Commits().WaitOut(path, endedBefore);
}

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

void OutputFile::Write(const char* data, std::size_t n, std::error_code& ec) {
    WriteBytes(data, n, ec);
    if (ec) {
        return;
    }
    written_ += n;
    while (written_ - handedToDisk_ >= kWriteBehindStretch) {
        WriteBehind(handedToDisk_, handedToDisk_ + kWriteBehindStretch);
        handedToDisk_ += kWriteBehindStretch;
    }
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
