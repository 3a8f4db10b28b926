// A start that cannot go on. Its text is what the operator is told of the
// cause, one line in the console's language, printed above the failure
// screen (which itself never names a cause).
#pragma once

#include <exception>
#include <stdexcept>

namespace server {

class StartFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The start has ended in an orderly way (the missing shared folder's
// prompt was answered): the program ends with status 0, and no failure
// screen follows.
class ProgramEnds : public std::exception {
  public:
    const char* what() const noexcept override { return "the program ends"; }
};

}  // namespace server
