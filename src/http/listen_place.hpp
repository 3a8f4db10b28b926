// Where the server listens, which may move while it serves: the machine's
// address changes when it joins another network. Another thread asks for
// the move; the accept loop makes it at its next wake, listening on the new
// address before it lets go of the old one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace http {

class ListenPlace {
  public:
    explicit ListenPlace(std::string address) : address_(std::move(address)) {}

    // The address listened on (or to be listened on, before serving).
    std::string Address() const;
    // Asks the accept loop to listen on `address` instead, and waits until
    // it has: no error when it listens there, the system's when it could
    // not (it then listens where it did). Only while serving.
    std::error_code MoveTo(const std::string& address);

    // Whether the server listens: not yet, or no more, gives false.
    bool Serving() const;
    // Whether the server has stopped serving for good.
    bool Ended() const;

    // For the accept loop: it listens now.
    void Opened();
    // For the accept loop: the address asked for, when a move waits.
    std::optional<std::string> MoveAsked() const;
    // For the accept loop: the move asked for is made, or failed.
    void MoveMade(const std::error_code& failure);
    // For the accept loop: no more moves are made (the server stopped);
    // one waiting fails.
    void Closed();

  private:
    mutable std::mutex mutex_;
    std::condition_variable made_;
    std::string address_;
    std::optional<std::string> asked_;
    std::error_code failure_;
    std::uint64_t movesMade_ = 0;
    bool open_ = false;
    bool closed_ = false;
};

}  // namespace http
