// A start that cannot go on. Its text is what the operator is told of the
// cause, one line in the console's language, printed above the failure
// screen (which itself never names a cause).
#pragma once

#include <stdexcept>

namespace server {

class StartFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace server
