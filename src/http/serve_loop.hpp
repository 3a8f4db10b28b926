// Accepting connections and serving each on a thread of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "http/observer.hpp"
#include "http/router.hpp"

namespace http {

// Raised when the operator interrupts the program before it serves.
class StartInterrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Listens on `address`:`port` (address reuse on) and serves until the
// operator interrupts the program, reporting to `observer`, which lives as
// long as the process. Throws when it cannot listen, or when the interrupt
// came before serving began. `product` names the server in every answer.
void Serve(const std::string& address, std::int64_t port, const Router& router, Observer& observer,
           std::string product = {});

}  // namespace http
