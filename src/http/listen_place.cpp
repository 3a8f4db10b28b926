#include "http/listen_place.hpp"

namespace http {

std::string ListenPlace::Address() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return address_;
}

std::error_code ListenPlace::MoveTo(const std::string& address) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_ || !open_) {
        return std::make_error_code(std::errc::operation_canceled);
    }
    asked_ = address;
    const std::uint64_t before = movesMade_;
    made_.wait(lock, [&] { return movesMade_ != before || closed_; });
    return movesMade_ != before ? failure_ : std::make_error_code(std::errc::operation_canceled);
}

bool ListenPlace::Serving() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return open_ && !closed_;
}

bool ListenPlace::Ended() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void ListenPlace::Opened() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
}

std::optional<std::string> ListenPlace::MoveAsked() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
}

void ListenPlace::MoveMade(const std::error_code& failure) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure && asked_) {
            address_ = *asked_;
        }
        asked_.reset();
        failure_ = failure;
        ++movesMade_;
    }
    made_.notify_all();
}

void ListenPlace::Closed() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        asked_.reset();
    }
    made_.notify_all();
}

}  // namespace http
