#include "platform/errors.hpp"

namespace platform {

std::string ErrorText(const std::error_code& ec) {
    return ec.message();
}

}  // namespace platform
