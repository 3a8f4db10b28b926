// What the system says of an error, for the operator.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// The system's own words for `ec`, in the system's language where it has
// one (FormatMessageW on Windows, strerror elsewhere), as UTF-8 on one line.
std::string ErrorText(const std::error_code& ec);

}  // namespace platform
