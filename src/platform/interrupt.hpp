// The operator's interrupt (Ctrl+C), and the two waits it can end: for a
// line of standard input and for a connection to accept.
#pragma once

#include <chrono>
#include <string>

#include "platform/sockets.hpp"

namespace platform {

// Routes the console's interrupt into InterruptRequested() instead of
// killing the process.
void InstallInterruptHandler();
bool InterruptRequested();
// Gives Ctrl+C its default effect again (end the process).
void RestoreDefaultInterrupt();

enum class LineResult { kLine, kEnd, kInterrupted };

// Reads one line from standard input. With `interruptible`, an interrupt
// ends the wait with kInterrupted.
LineResult ReadLine(std::string& line, bool interruptible);

// Waits until `listener` has a connection to accept (true), or an interrupt
// arrived (false). Returns true on timeout as well, so callers re-check.
bool WaitForConnection(SocketHandle listener, std::chrono::milliseconds timeout);

}  // namespace platform
