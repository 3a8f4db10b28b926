// The process: its command line, the user's desktop as the system records
// it, its threads and how much freed memory it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's command-line words, as UTF-8, first word included.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// The running program's own file, as UTF-8; empty when the system cannot
// tell.
std::string ProgramFile();

// True when the system would load a file named `name` from the program's
// own folder into the program at its next start: on Windows a DLL, which
// the loader looks for in the application's folder before the system's
// ("Dynamic-link library search order" in the Win32 docs).
bool LoadedByTheProgram(std::string_view name);

// The value "Desktop" of the per-user shell folders, where the system has one.
std::optional<std::string> RegistryDesktopPath();

// Starts `body` on a detached thread whose stack holds `stackBytes`; false
// if the system could not create it.
bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes = 256 * 1024);

// Puts the calling thread in the system's lowest scheduling class, where
// it runs only on what other threads leave, and gives way at once to any
// that wakes on its processor; false where it stays as it was.
bool RunThisThreadAtTheLowestPriority();

// Raises the soft limit of open descriptors to the hard one, as nginx's
// worker_rlimit_nofile and Go (since 1.19) do: Debian's soft limit of 1,024
// would hold the server far below its connection cap. Gives the limit now in
// force, or 0 where the system has none of that kind (Windows).
std::uint64_t RaiseDescriptorLimit();

// One descriptor kept open and unused, so that when all others are taken
// there is still one to accept a connection with and refuse it politely.
// Does nothing where the system has no descriptor limit (Windows).
class DescriptorReserve {
  public:
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;
    // Frees the descriptor for a moment; Restore takes it again.
    void Release();
    void Restore();

  private:
    int held_ = -1;
};

// Makes the allocator keep little freed memory: large blocks go back to the
// system at once, so a burst of big pages does not stay with the process,
// and small freed blocks are kept in few arenas, not one per busy thread.
void LimitRetainedMemory();

}  // namespace platform
