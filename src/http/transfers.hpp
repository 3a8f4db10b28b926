// A long transfer as the engine counts it: a request body on its way in (an
// upload) or a file answer going out (a download).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace http {

struct Transfer {
    enum class Direction { kUpload, kDownload };
    Direction direction = Direction::kDownload;
    std::string client;
    std::uint64_t total = 0;  // 0 when unknown (a chunked upload)
    std::atomic<std::uint64_t> done{0};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<bool> finished{false};
    std::atomic<bool> whole{false};  // ended with every byte moved

    // What the transfer carries: a file's name. An upload is named after its
    // target until the handler learns the name from the body.
    void Name(std::string name);
    std::string Name() const;

  private:
    mutable std::mutex nameMutex_;
    std::string name_;
};

}  // namespace http
