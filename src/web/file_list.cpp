#include "web/file_list.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "util/helper_threads.hpp"
#include "web/upload.hpp"

namespace web {

namespace {

// Folders are read by up to this many threads at once. Reading a folder is
// mostly waiting on the system (one call per file for its time), so a wide
// tree lists several times faster; a page is rarely asked by many at once.
constexpr unsigned kWalkThreads = 8;
// Helpers kept for the walks of every reading under way at once (three at
// most, see page_readings.hpp); a walk that finds none free reads on with
// those it has.
constexpr std::size_t kWalkHelpers = 3 * (kWalkThreads - 1);

util::HelperThreads& WalkHelpers() {
    // Never destroyed: its threads wait on it until the program ends.
    static util::HelperThreads* const helpers = new util::HelperThreads(kWalkHelpers);
    return *helpers;
}

struct FolderNode {
    std::string path;
    std::string relative;  // "" for the top, else "a/b/"
    std::size_t parent = 0;
    platform::FolderListing listing;
    bool readable = false;
    std::vector<std::size_t> children;
};

// Reads the tree's folders on a few threads. Each folder's listing and its
// place in the tree are kept, so the page order does not depend on which
// thread read what first.
class TreeReader {
  public:
    TreeReader(const std::string& root, bool withTimes, const WalkWidth* width)
        : withTimes_(withTimes), width_(width) {
        nodes_.push_back({root, "", 0, {}, false, {}});
        pending_.push_back(0);
    }

    // Returns once every readable folder of the tree has been read. Throws
    // FolderReadFailure when the system ran short while reading one: a list
    // without that folder's files would be a wrong list.
    const std::deque<FolderNode>& Read() {
        Work(false);
        {
            // The helpers' walks end with this one's; they still hold `this`
            // until they say so.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return helpers_ == 0; });
        }
        if (shortOfResources_) {
            throw FolderReadFailure("out of descriptors or memory while reading the folders");
        }
        return nodes_;
    }

  private:
    // The walk's own thread reads until the walk is done; a helper leaves
    // early once the walk is narrowed below the threads it has.
    void Work(bool helper) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const auto leaves = [&] { return helper && helpers_ + 1 > Width(); };
            changed_.wait(lock, [&] { return !pending_.empty() || busy_ == 0 || leaves(); });
            if (pending_.empty() || leaves()) {
                if (helper) {
                    --helpers_;
                    changed_.notify_all();
                }
                return;
            }
            const std::size_t index = pending_.back();
            pending_.pop_back();
            ++busy_;
            // A deque keeps its elements in place while others are added.
            FolderNode& node = nodes_[index];
            lock.unlock();
            platform::FolderRead read = platform::FolderRead::kNoResources;
            // Out of memory ends the walk as short of resources: a thread left
            // busy, or one that ends holding its part, would leave the others
            // waiting for it.
            try {
                read = platform::ReadFolder(node.path, withTimes_, node.listing);
            } catch (const std::bad_alloc&) {
            }
            lock.lock();
            node.readable = read == platform::FolderRead::kWhole && !LoopsBack(index);
            shortOfResources_ = shortOfResources_ || read == platform::FolderRead::kNoResources;
            --busy_;
            if (node.readable) {
                try {
                    AddSubfolders(index);
                } catch (const std::bad_alloc&) {
                    shortOfResources_ = true;
                }
            }
            changed_.notify_all();
        }
    }

    // Whether the folder is one of those it lies in, reached again through
    // a link the system shows as a plain folder (Wine shows a Unix link so)
    // or a mount: walking it would never end. Called with the lock held;
    // every ancestor has been read before its subfolders were found.
    bool LoopsBack(std::size_t index) const {
        const platform::FolderIdentity& identity = nodes_[index].listing.identity;
        for (std::size_t at = index; at != 0;) {
            at = nodes_[at].parent;
            if (nodes_[at].listing.identity.SameAs(identity)) {
                return true;
            }
        }
        return false;
    }

    // Called with the lock held.
    void AddSubfolders(std::size_t index) {
        const platform::FolderListing& listing = nodes_[index].listing;
        for (const platform::FolderListing::Entry& entry : listing.entries) {
            if (entry.kind != platform::FolderListing::Kind::kFolder) {
                continue;
            }
            const FolderNode& parent = nodes_[index];
            const std::string_view name = listing.Name(entry);
            std::string path = platform::JoinPath(parent.path, name);
            std::string relative = parent.relative;
            relative += name;
            relative += '/';
            nodes_.push_back({std::move(path), std::move(relative), index, {}, false, {}});
            nodes_[index].children.push_back(nodes_.size() - 1);
            pending_.push_back(nodes_.size() - 1);
        }
        // With no helper to spare, the threads already walking finish the walk.
        if (pending_.size() > 1 && helpers_ + 1 < Width() &&
            WalkHelpers().Offer([this] { Help(); })) {
            ++helpers_;
        }
    }

    void Help() { Work(true); }

    // The threads the walk may read on now.
    unsigned Width() const {
        const unsigned asked = width_ ? width_->load(std::memory_order_relaxed) : 0;
        return asked == 0 ? kWalkThreads : std::min(asked, kWalkThreads);
    }

    const bool withTimes_;
    const WalkWidth* const width_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FolderNode> nodes_;
    std::vector<std::size_t> pending_;
    int busy_ = 0;
    bool shortOfResources_ = false;
    // Helpers given a part of this walk that have not yet left it.
    unsigned helpers_ = 0;
};

// Top-down and depth first: a folder's own files, then each subfolder in
// turn, walked whole before the next. The pending folders are kept on a
// list of their own, so a deep tree needs no deep thread stack.
FileList InWalkOrder(const std::deque<FolderNode>& nodes) {
    FileList files;
    std::vector<std::size_t> pending{0};
    while (!pending.empty()) {
        const FolderNode& node = nodes[pending.back()];
        pending.pop_back();
        if (!node.readable) {
            continue;
        }
        for (const platform::FolderListing::Entry& entry : node.listing.entries) {
            const std::string_view name = node.listing.Name(entry);
            if (entry.kind == platform::FolderListing::Kind::kFile &&
                !web::IsUploadTempName(name)) {
                // Entries whose time cannot be read (removed meanwhile,
                // dangling links) count as oldest.
                files.Add(node.relative, name, entry.timed ? entry.mtimeNs : INT64_MIN);
            }
        }
        pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    }
    return files;
}

}  // namespace

void FileList::Add(std::string_view folderRelative, std::string_view name, std::int64_t mtimeNs) {
    const std::size_t offset = paths_.size();
    paths_ += folderRelative;
    paths_ += name;
    items_.push_back({offset, static_cast<std::uint32_t>(paths_.size() - offset), mtimeNs});
}

bool FileList::SameLinksAs(const FileList& other) const {
    if (size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < size(); ++i) {
        if (RelativePath(i) != other.RelativePath(i)) {
            return false;
        }
    }
    return true;
}

void FileList::SortNewestFirst() {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const Item& a, const Item& b) { return a.mtimeNs > b.mtimeNs; });
}

FileList RecursiveGetFiles(const std::string& directory, const std::string& s,
                           const WalkWidth* width) {
    if (!platform::EntryExists(directory)) {
        throw SharedFolderMissing("no shared folder at " + directory);
    }
    const bool newestFirst = directory == s;
    TreeReader reader(directory, newestFirst, width);
    FileList files = InWalkOrder(reader.Read());
    if (newestFirst) {
        files.SortNewestFirst();
    }
    return files;
}

}  // namespace web
