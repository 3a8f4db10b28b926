// Reading a folder's entries with their kinds and times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Which folder a folder is, whatever names or links lead there: its volume
// (device) and its number on it. Unknown where the system does not say.
struct FolderIdentity {
    bool known = false;
    std::uint64_t volume = 0;
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    bool SameAs(const FolderIdentity& other) const {
        return known && other.known && volume == other.volume && high == other.high &&
               low == other.low;
    }
};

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
    // The folder read, so that a walk can tell when it comes back to one.
    FolderIdentity identity;

    std::string_view Name(const Entry& entry) const {
        return std::string_view(names).substr(entry.nameOffset, entry.nameLength);
    }
};

enum class FolderRead {
    kWhole,
    // The folder cannot be opened, or its reading failed part-way.
    kUnreadable,
    // The system is out of descriptors or memory: the folder itself may be
    // fine, and a later try may read it.
    kNoResources,
};

// Whether anything is at `path`: a file, a folder, a link even if it leads
// nowhere.
bool EntryExists(const std::string& path);

// Creates the folder `path` with its parents; one that exists is fine, a
// file in its place is an error.
void CreateFolders(const std::string& path, std::error_code& ec);

// Reads the entries of `folder`, without "." and "..", in the order the file
// system gives them; with `withTimes`, also each file's modification time.
FolderRead ReadFolder(const std::string& folder, bool withTimes, FolderListing& listing);

}  // namespace platform
