#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"
#include "platform/windows_common.hpp"

namespace platform {

namespace {

std::atomic<bool> gInterrupted{false};
std::mutex gInputMutex;
std::condition_variable gInputReady;
std::deque<std::string> gLines;
bool gInputEnded = false;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        gInterrupted.store(true);
        gInputReady.notify_all();
        return TRUE;
    }
    // The console is closing, or the user logging off: the process ends once
    // this returns ("HandlerRoutine" in the console docs), so the console's
    // mode is given back now.
    RestoreTerminal();
    return FALSE;
}

// One read of standard input as UTF-8: from a console through ReadConsoleW,
// so any characters typed arrive whole; from a pipe or file as bytes.
bool ReadInput(HANDLE in, std::string& bytes) {
    bytes.clear();
    DWORD mode = 0;
    if (::GetConsoleMode(in, &mode)) {
        wchar_t wide[2048];
        DWORD got = 0;
        if (!::ReadConsoleW(in, wide, 2048, &got, nullptr)) {
            return false;
        }
        bytes = windows::Narrow(std::wstring_view(wide, got));
        return true;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!::ReadFile(in, buffer, sizeof buffer, &got, nullptr)) {
        return false;
    }
    bytes.assign(buffer, got);
    return true;
}

// Console reads cannot be waited on together with an interrupt, so one
// thread reads standard input for the whole run and hands on whole lines.
void ReadInputForever() {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    std::string bytes;
    for (;;) {
        const bool ok = ReadInput(in, bytes);
        if (!ok || bytes.empty()) {
            // Ctrl+C also ends a console read with nothing; only a real end counts.
            ::Sleep(100);
            if (gInterrupted.load() && ok) {
                continue;
            }
            std::lock_guard<std::mutex> lock(gInputMutex);
            if (!line.empty()) {
                gLines.push_back(line);
            }
            gInputEnded = true;
            gInputReady.notify_all();
            return;
        }
        std::lock_guard<std::mutex> lock(gInputMutex);
        for (char c : bytes) {
            if (c == '\n') {
                gLines.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line.push_back(c);
            }
        }
        gInputReady.notify_all();
    }
}

}  // namespace

void InstallInterruptHandler() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool InterruptRequested() {
    return gInterrupted.load();
}

void RestoreDefaultInterrupt() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

LineResult ReadLine(std::string& line, bool interruptible) {
    static std::once_flag readerStarted;
    std::call_once(readerStarted, [] {
        if (!StartDetachedThread(ReadInputForever)) {
            // Without a reader the prompt ends as at the end of input.
            std::lock_guard<std::mutex> lock(gInputMutex);
            gInputEnded = true;
        }
    });
    std::unique_lock<std::mutex> lock(gInputMutex);
    gInputReady.wait(lock, [&] {
        return !gLines.empty() || gInputEnded || (interruptible && gInterrupted.load());
    });
    if (!gLines.empty()) {
        line = gLines.front();
        gLines.pop_front();
        return LineResult::kLine;
    }
    if (gInputEnded) {
        return LineResult::kEnd;
    }
    return LineResult::kInterrupted;
}

bool WaitForConnection(SocketHandle listener, std::chrono::milliseconds timeout) {
    auto left = timeout;
    while (!gInterrupted.load()) {
        const auto slice = std::min(left, std::chrono::milliseconds(100));
        WSAPOLLFD fd{};
        fd.fd = static_cast<SOCKET>(listener);
        fd.events = POLLRDNORM;
        const int ready = ::WSAPoll(&fd, 1, static_cast<INT>(slice.count()));
        if (ready != 0) {
            return !gInterrupted.load();
        }
        left -= slice;
        if (left <= std::chrono::milliseconds::zero()) {
            return true;
        }
    }
    return false;
}

}  // namespace platform
