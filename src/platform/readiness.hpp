// Sockets that wait for their next request without a thread each: a set the
// system watches, and a thread that asks which of them have something to
// read. On Linux an epoll set. Windows has none here, and a connection
// keeps a thread of its own there (under Wine completion ports were no
// faster than threads blocking in their calls).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/sockets.hpp"

namespace platform {

class ReadinessSet {
  public:
    // Whether this system has such sets; where not, nothing below is used.
    static bool Available();

    // Throws std::system_error when the system will not make one.
    ReadinessSet();
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    // Reports `socket` under `tag` while it has something to read (or has
    // been ended), until Forget; false when the system refuses.
    bool Watch(SocketHandle socket, void* tag);
    void Forget(SocketHandle socket);
    // The most tags one Wait gives.
    static constexpr std::size_t kMostAtOnce = 64;
    // Waits up to `timeout` for watched sockets to have something to read:
    // how many tags it put in `tags`, at most `most` and kMostAtOnce.
    std::size_t Wait(void** tags, std::size_t most, std::chrono::milliseconds timeout);

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace platform
