// A small-file cache: a file asked for again and again (a page's pictures,
// a shared note) is read from the disk once, not opened, read and closed
// for every answer. Each is kept with the stamp of the file it was read
// from, and given out only while its name's stamp is still that one; where
// the system gives no stamp by name that tells files apart (Windows),
// nothing is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "http/limits.hpp"
#include "platform/files.hpp"

namespace web {

class HeldFiles {
  public:
    // Files up to this size are kept: the ones the engine sends in one
    // write with their header.
    static constexpr std::uint64_t kLargestHeld = http::kInlineFileLimit;
    // A file changed less than this long ago may still be being written,
    // within one tick of its times (2 s on FAT): it is read for every answer
    // until it has settled.
    static constexpr std::int64_t kSettleNs = 3'000'000'000;
    // Kept bytes are read again after this long, whatever the stamp says:
    // a bound on what a file system that keeps no true change time (a
    // network share) could hide.
    static constexpr std::int64_t kKeptNs = 5'000'000'000;

    // The moment a decision is taken: the calendar time, which file times
    // are compared with, and the steady clock, which ages kept bytes.
    struct Now {
        std::int64_t wallNs = 0;
        std::int64_t steadyNs = 0;
        static Now Read();
    };

    // What all kept files may take together, their names and bookkeeping
    // counted; the oldest kept go first to make room.
    explicit HeldFiles(std::uint64_t budget = 4 * 1024 * 1024) : budget_(budget) {}

    // The bytes kept for `path` under `stamp`; null when none are kept, only
    // ones read under another stamp, or ones read kKeptNs or more ago.
    std::shared_ptr<const std::string> Find(const std::string& path,
                                            const platform::NameStamp& stamp, Now now) const;
    // Keeps `bytes`, read from `path` under `stamp` at `now`, unless the file
    // is too large, too costly for the budget, or changed less than kSettleNs
    // before.
    void Keep(const std::string& path, const platform::NameStamp& stamp,
              std::shared_ptr<const std::string> bytes, Now now);

  private:
    struct Entry {
        platform::NameStamp stamp;
        std::shared_ptr<const std::string> bytes;
        std::int64_t readNs = 0;  // steady clock
        std::uint64_t cost = 0;
    };

    void MakeRoom();

    const std::uint64_t budget_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::deque<std::string> order_;  // the kept names, oldest first
    std::uint64_t used_ = 0;
};

}  // namespace web
