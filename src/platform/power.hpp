// Keeping the system awake while the program works for someone: a laptop on
// its default power plan sleeps after some minutes without input, in the
// middle of a phone's long upload. The display may still sleep.
#pragma once

#include <chrono>

namespace platform {

// After the last hold ends, the system is let sleep this much later unless
// another hold begins: a browser's downloads one after another hold it
// throughout.
inline constexpr std::chrono::seconds kAwakeGrace{3};

// While at least one hold is under way the system is asked not to sleep: on
// Windows by a power request (or the execution state where there is none),
// on Linux by logind's sleep inhibitor where a system bus is there, and by
// nothing where it is not. Holding and letting go never wait: the asking is
// done on a thread of its own, which some systems tie the state to and
// which may wait on a bus.
void BeginAwakeHold();
void EndAwakeHold();

// How the system was asked to stay awake.
enum class AwakeBy {
    kNothing,         // no way there (no system bus), or it refused
    kPowerRequest,    // Windows: a power request
    kExecutionState,  // Windows: the asking thread's execution state
    kSleepInhibitor,  // Linux: logind's inhibitor lock
};

// The system's own steps, made on the asking thread (power_posix.cpp,
// power_windows.cpp). Asking again while asked changes nothing.
AwakeBy AskSystemToStayAwake();
void LetSystemSleep();

}  // namespace platform
