// The list of shared files shown on the main page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// The listed files in page order, their paths kept in one buffer: a list
// of 100,000 files is a few allocations, not one per name.
class FileList {
  public:
    std::size_t size() const { return items_.size(); }
    // The file relative to the listed folder, parts joined by "/".
    std::string_view RelativePath(std::size_t index) const {
        const Item& item = items_[index];
        return std::string_view(paths_).substr(item.offset, item.length);
    }

    // The memory the list holds.
    std::size_t Bytes() const { return paths_.capacity() + items_.capacity() * sizeof(Item); }

    void Add(std::string_view folderRelative, std::string_view name, std::int64_t mtimeNs);
    // Whether both lists name the same files in the same order.
    bool SameLinksAs(const FileList& other) const;
    // Newest first; files of equal time (and those without one, which count
    // as oldest) keep their walk order.
    void SortNewestFirst();

  private:
    struct Item {
        std::size_t offset;
        std::uint32_t length;
        std::int64_t mtimeNs;
    };
    std::string paths_;
    std::vector<Item> items_;
};

// The folders could not all be read for want of descriptors or memory: the
// list would miss files, so there is none; a later try may succeed.
class FolderReadFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Nothing exists at the shared folder's path (it vanished since the start):
// the page's route ends the program, as at the start.
class SharedFolderMissing : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The most threads a walk reads on at once, 0 for as many as it would. It
// may change while the walk runs, which follows from its next folder on.
using WalkWidth = std::atomic<unsigned>;

// Every file under `directory`, top-down: a folder's own files in the order
// the file system gives them, then each subfolder in turn. Links to folders
// are neither listed nor entered; unreadable folders are skipped. When
// `directory` and `s` are the same text, the newest file comes first.
// Throws SharedFolderMissing when `directory` does not exist, and
// FolderReadFailure. With `width`, the walk reads on no more threads than
// it says.
FileList RecursiveGetFiles(const std::string& directory, const std::string& s,
                           const WalkWidth* width = nullptr);

}  // namespace web
