#include "http/transfers.hpp"

#include <algorithm>

namespace http {

void Transfer::Name(std::string name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = std::move(name);
}

std::string Transfer::Name() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

std::shared_ptr<Transfer> TransferBoard::Begin(Transfer::Direction direction, std::string client,
                                               std::string name, std::uint64_t total) {
    auto transfer = std::make_shared<Transfer>();
    transfer->direction = direction;
    transfer->client = std::move(client);
    transfer->total = total;
    transfer->Name(std::move(name));
    std::lock_guard<std::mutex> lock(mutex_);
    transfers_.push_back(transfer);
    return transfer;
}

void TransferBoard::End(const std::shared_ptr<Transfer>& transfer, bool whole) {
    transfer->whole = whole;
    transfer->finished = true;
}

std::vector<std::shared_ptr<Transfer>> TransferBoard::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Transfer>> seen = transfers_;
    transfers_.erase(std::remove_if(transfers_.begin(), transfers_.end(),
                                    [](const auto& t) { return t->finished.load(); }),
                     transfers_.end());
    return seen;
}

}  // namespace http
