#include "server/awake_during_transfers.hpp"

#include "platform/power.hpp"

namespace server {

void AwakeDuringTransfers::TransferBegan(const std::shared_ptr<http::Transfer>& transfer) {
    platform::BeginAwakeHold();
    next_.TransferBegan(transfer);
}

void AwakeDuringTransfers::TransferEnded(const std::shared_ptr<http::Transfer>& transfer) {
    next_.TransferEnded(transfer);
    platform::EndAwakeHold();
}

}  // namespace server
