// The process: its command line, the user's desktop as the system records
// it, its threads and how much freed memory it keeps.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The program's command-line words, as UTF-8, first word included.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// The value "Desktop" of the per-user shell folders, where the system has one.
std::optional<std::string> RegistryDesktopPath();

// Starts `body` on a detached thread whose stack holds `stackBytes`; false
// if the system could not create it.
bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes = 256 * 1024);

// Makes the allocator keep little freed memory: large blocks go back to the
// system at once, so a burst of big pages does not stay with the process,
// and small freed blocks are kept in few arenas, not one per busy thread.
void LimitRetainedMemory();

}  // namespace platform
