// The transfers under way, for the operator's live view: connection threads
// only count bytes; the access log's thread reads the counts and draws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

    // The file's name; an upload learns it once its part header is read.
    void Name(std::string name);
    std::string Name() const;

  private:
    mutable std::mutex nameMutex_;
    std::string name_;
};

// Transfers smaller than this never show: they end long before a redraw.
inline constexpr std::uint64_t kShownTransfer = 256 * 1024;

class TransferBoard {
  public:
    std::shared_ptr<Transfer> Begin(Transfer::Direction direction, std::string client,
                                    std::string name, std::uint64_t total);
    // Marks it ended; the board keeps it until the drawer has seen the end.
    void End(const std::shared_ptr<Transfer>& transfer, bool whole);
    // Every transfer under way, and those ended since the last call.
    std::vector<std::shared_ptr<Transfer>> Take();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Transfer>> transfers_;
};

// Ends a transfer when it goes out of scope, whole only when told so.
class TransferScope {
  public:
    TransferScope(TransferBoard* board, std::shared_ptr<Transfer> transfer)
        : board_(board), transfer_(std::move(transfer)) {}
    ~TransferScope() {
        if (board_ && transfer_) {
            board_->End(transfer_, whole_);
        }
    }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;
    Transfer* get() const { return transfer_.get(); }
    void MarkWhole() { whole_ = true; }

  private:
    TransferBoard* board_;
    std::shared_ptr<Transfer> transfer_;
    bool whole_ = false;
};

}  // namespace http
