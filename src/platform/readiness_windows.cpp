#include <system_error>

#include "platform/readiness.hpp"

namespace platform {

bool ReadinessSet::Available() {
    return false;
}

ReadinessSet::ReadinessSet() {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "no readiness sets on this system");
}

ReadinessSet::~ReadinessSet() = default;

bool ReadinessSet::Watch(SocketHandle, void*) {
    return false;
}

void ReadinessSet::Forget(SocketHandle) {}

std::size_t ReadinessSet::Wait(void**, std::size_t, std::chrono::milliseconds) {
    return 0;
}

}  // namespace platform
