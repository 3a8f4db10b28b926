#include "console/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/interrupt.hpp"
#include "platform/terminal.hpp"
#include "util/text.hpp"

namespace console {

namespace {

std::mutex& OutputMutex() {
    static std::mutex mutex;
    return mutex;
}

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
    WriteLocked(platform::Stream::kOutput, text);
}

void WriteLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    Write(line);
}

void WriteError(std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    WriteLocked(platform::Stream::kError, text);
}

bool OutputIsTerminal() {
    return platform::StreamIsTerminal(platform::Stream::kOutput);
}

std::size_t OutputColumns() {
    return platform::TerminalColumns(platform::Stream::kOutput);
}

void Rewrite(std::size_t lines, std::string_view text) {
    std::lock_guard<std::mutex> lock(OutputMutex());
    std::string scratch;
    platform::RewriteLastLines(platform::Stream::kOutput, lines,
                               WholePiece(platform::Stream::kOutput, text, scratch));
}

bool ExitPrompt(bool interruptible) {
    Write("按 Enter 键退出...");
    std::string line;
    return platform::ReadLine(line, interruptible) != platform::LineResult::kInterrupted;
}

void EndProgram(int status) {
    {
        // Taking the lock waits for a write under way on another thread.
        std::lock_guard<std::mutex> lock(OutputMutex());
    }
    platform::RestoreTerminal();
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
