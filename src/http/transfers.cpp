#include "http/transfers.hpp"

namespace http {

void Transfer::Name(std::string name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = std::move(name);
}

std::string Transfer::Name() const {
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

}  // namespace http
