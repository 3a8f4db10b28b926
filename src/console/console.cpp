#include "console/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/platform.hpp"

namespace console {

namespace {
std::mutex& OutputMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

void Write(std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void WriteLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    Write(line);
}

void WriteError(std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

bool ExitPrompt(bool interruptible) {
    Write("按 Enter 键退出...");
    std::string line;
    return platform::ReadLine(line, interruptible) != platform::LineResult::kInterrupted;
}

void EndProgram(int status) {
    {
        std::lock_guard<std::mutex> lock(OutputMutex());
        std::fflush(stdout);
        std::fflush(stderr);
    }
    std::_Exit(status);
}

void PromptAndEnd() {
    static std::mutex promptMutex;
    // A second thread that gets here blocks until the first one ends the process.
    promptMutex.lock();
    ExitPrompt();
    EndProgram(0);
}

}  // namespace console
