// A floor under the average rate of a transfer.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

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

}  // namespace platform
