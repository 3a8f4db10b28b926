#include "console/console.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/interrupt.hpp"
#include "platform/terminal.hpp"
#include "util/text.hpp"

namespace console {

namespace {

std::mutex& OutputMutex() {
    static std::mutex mutex;
    return mutex;
}

// How long the end waits for a write under way on another thread: a
// console nobody reads holds its writer for ever.
constexpr std::chrono::milliseconds kEndWait{200};

// Takes the output lock within `wait`, or not at all. By trying again and
// again, not with a timed mutex: its timed lock is a call that
// ThreadSanitizer does not follow, which then reports the unlock.
std::unique_lock<std::mutex> OutputLockWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(OutputMutex(), std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    return lock;
}

constexpr std::string_view kPrompt = "按 Enter 键退出...";

// Set once the last prompt is shown, after which nothing is written: the
// lines of requests still being answered would follow it. Guarded by
// OutputMutex.
bool gSealed = false;

// The end of an earlier piece that stopped inside a character, per stream;
// guarded by OutputMutex.
std::string& Held(platform::Stream stream) {
    static std::string output;
    static std::string error;
    return stream == platform::Stream::kOutput ? output : error;
}

// Whole characters only, so a console that converts text never sees half
// of one; without colour support the colour sequences are dropped rather
// than shown as text.
// The text is copied only where it must change: behind a held end, or
// without its colour sequences (a batch of access lines is often larger
// than a megabyte).
std::string_view WholePiece(platform::Stream stream, std::string_view text, std::string& scratch) {
    std::string& held = Held(stream);
    std::string_view piece = text;
    if (!held.empty()) {
        scratch = held;
        scratch.append(text);
        piece = scratch;
    }
    const std::size_t whole = util::CompleteUtf8Prefix(piece);
    std::string rest(piece.substr(whole));
    piece = piece.substr(0, whole);
    if (!platform::StreamShowsColours(stream)) {
        std::string plain = util::StripEscapeSequences(piece);
        scratch.swap(plain);
        piece = scratch;
    }
    held.swap(rest);
    return piece;
}

void WriteLocked(platform::Stream stream, std::string_view text) {
    std::string scratch;
    platform::WriteStream(stream, WholePiece(stream, text, scratch));
}

}  // namespace

void Write(std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    if (!gSealed) {
        WriteLocked(platform::Stream::kOutput, text);
    }
}

void WriteLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    Write(line);
}

void WriteError(std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    if (!gSealed) {
        WriteLocked(platform::Stream::kError, text);
    }
}

void WriteAtEnd(std::string_view text) {
    const std::unique_lock<std::mutex> lock = OutputLockWithin(kEndWait);
    if (lock.owns_lock()) {
        if (!gSealed) {
            WriteLocked(platform::Stream::kOutput, text);
        }
        return;
    }
    // Standard output is held by a write that does not move: the other
    // stream may still be read (a log file, another window).
    platform::WriteStream(platform::Stream::kError, text);
}

bool OutputIsTerminal() {
    return platform::StreamIsTerminal(platform::Stream::kOutput);
}

std::size_t OutputColumns() {
    return platform::TerminalColumns(platform::Stream::kOutput);
}

void Rewrite(std::size_t lines, std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    if (gSealed) {
        return;
    }
    std::string scratch;
    platform::RewriteLastLines(platform::Stream::kOutput, lines,
                               WholePiece(platform::Stream::kOutput, text, scratch));
}

bool ExitPrompt(bool interruptible) {
    Write(kPrompt);
    std::string line;
    return platform::ReadLine(line, interruptible) != platform::LineResult::kInterrupted;
}

void EndProgram(int status) {
    {
        // A write under way on another thread ends first, unless the console
        // takes nothing (output nobody reads, a paused terminal): the end
        // never waits on it for more than a moment.
        const std::unique_lock<std::mutex> lock = OutputLockWithin(kEndWait);
    }
    platform::RestoreTerminal();
    std::_Exit(status);
}

void PromptAndEnd() {
    static std::mutex promptMutex;
    // A second thread that gets here blocks until the first one ends the process.
    promptMutex.lock();
    {
        std::lock_guard<std::mutex> lock(OutputMutex());
        WriteLocked(platform::Stream::kOutput, kPrompt);
        gSealed = true;
    }
    std::string line;
    platform::ReadLine(line, false);
    EndProgram(0);
}

}  // namespace console
