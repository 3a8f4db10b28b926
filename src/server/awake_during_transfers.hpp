// The PC stays awake while a long transfer is under way: an observer in
// front of the one that shows the operator the serving, holding the system
// awake from the first transfer's start to the last one's end.
#pragma once

#include "http/observer.hpp"

namespace server {

class AwakeDuringTransfers : public http::Observer {
  public:
    explicit AwakeDuringTransfers(http::Observer& next) : next_(next) {}

    void Listening() override { next_.Listening(); }
    void Answered(const http::AccessRecord& record) override { next_.Answered(record); }
    void TransferBegan(const std::shared_ptr<http::Transfer>& transfer) override;
    void TransferEnded(const std::shared_ptr<http::Transfer>& transfer) override;
    void Stopped() override { next_.Stopped(); }

  private:
    http::Observer& next_;
};

}  // namespace server
