#include "http/observer.hpp"

#include <utility>

namespace http {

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
