// Accepting connections and handing each to what serves it: a loop where
// the system has them (ConnectionLoops), a thread of its own elsewhere.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include "http/listen_place.hpp"
#include "http/observer.hpp"
#include "http/router.hpp"

namespace http {

// The listening socket could not be opened.
class ListenError : public std::runtime_error {
  public:
    enum class Reason {
        kPortOutOfRange,  // the port lies outside 0 to 65535
        kPortInUse,       // another socket listens there
        kRefused,         // the system refused the address or the port
    };
    ListenError(Reason reason, std::error_code code, const std::string& what)
        : std::runtime_error(what), reason(reason), code(code) {}
    Reason reason;
    std::error_code code;
};

// Raised when the operator interrupts the program before it serves.
class StartInterrupted : public std::exception {
  public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Listens on `place`'s address and `port` (readied for a quick restart
// where the system allows it without sharing the port, see
// platform::PrepareListener) and serves until the operator interrupts the
// program, moving to another address when `place` is asked to, reporting
// to `observer`, which lives as long as the process. Throws ListenError
// when it cannot listen, and StartInterrupted when the interrupt came
// before serving began. `product` names the server in every answer.
void Serve(ListenPlace& place, std::int64_t port, const Router& router, Observer& observer,
           std::string product = {});

}  // namespace http
