#include "http/transfers.hpp"

#include "http/observer.hpp"

namespace http {

void Transfer::Name(std::string name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = std::move(name);
}

std::string Transfer::Name() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

TransferScope::TransferScope(Observer* observer, Transfer::Direction direction, std::string client,
                             std::string name, std::uint64_t total)
    : observer_(observer), transfer_(std::make_shared<Transfer>()) {
    transfer_->direction = direction;
    transfer_->client = std::move(client);
    transfer_->total = total;
    transfer_->Name(std::move(name));
    if (observer_) {
        observer_->TransferBegan(transfer_);
    }
}

TransferScope::~TransferScope() {
    transfer_->whole = whole_;
    transfer_->finished = true;
    if (observer_) {
        observer_->TransferEnded(transfer_);
    }
}

}  // namespace http
