// What the engine tells of its work as it serves, for whoever watches the
// server: an access record for each answer, and the long transfers under
// way. The engine only counts and reports; what an operator sees is drawn
// by the application, which implements Observer.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>

#include "http/transfers.hpp"

namespace http {

// One answered request. Views into the request, valid during the call.
struct AccessRecord {
    std::string_view client;
    std::time_t when = 0;
    std::string_view method;
    // The target as sent, and its path decoded from percent-encoding with
    // the query apart.
    std::string_view target;
    std::string_view path;
    std::string_view query;
    unsigned version = 11;
    unsigned status = 0;
    // The body bytes that went out, and whether that was all of the answer
    // (false when the client went away or stalled before the end).
    std::uint64_t bytes = 0;
    bool whole = true;
    // Why a failure failed (Response::failure); empty for the others.
    std::string_view failure;
};

// Called on the connection threads, many at once: every call returns at
// once and never waits for a console.
class Observer {
  public:
    virtual ~Observer() = default;
    // The server listens; before any other call.
    virtual void Listening() {}
    // A request has been answered (or refused); once per request.
    virtual void Answered(const AccessRecord& record) = 0;
    // A body or a file answer of at least kReportedTransfer bytes, or of a
    // length not known ahead, begins: the engine counts its bytes into
    // `transfer` as they move, and tells its end.
    virtual void TransferBegan(const std::shared_ptr<Transfer>& transfer) = 0;
    virtual void TransferEnded(const std::shared_ptr<Transfer>& transfer) = 0;
    // Serving has ended: the last call, from the thread that served.
    virtual void Stopped() {}
};

// A transfer reported to `observer` (when given) for as long as it lives:
// begun on creation, ended on destruction, whole only when marked so.
class TransferScope {
  public:
    TransferScope(Observer* observer, Transfer::Direction direction, std::string client,
                  std::string name, std::uint64_t total);
    ~TransferScope();
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;
    Transfer& get() const { return *transfer_; }
    void MarkWhole() { whole_ = true; }

  private:
    Observer* observer_;
    std::shared_ptr<Transfer> transfer_;
    bool whole_ = false;
};

}  // namespace http
