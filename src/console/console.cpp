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
std::string WholePiece(platform::Stream stream, std::string_view text) {
    std::string& held = Held(stream);
    std::string piece = held;
    piece.append(text);
    const std::size_t whole = util::CompleteUtf8Prefix(piece);
    held = piece.substr(whole);
    piece.resize(whole);
    if (!platform::StreamShowsColours(stream)) {
        piece = util::StripEscapeSequences(piece);
    }
    return piece;
}

void WriteLocked(platform::Stream stream, std::string_view text) {
    platform::WriteStream(stream, WholePiece(stream, text));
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
    platform::RewriteLastLines(platform::Stream::kOutput, lines,
                               WholePiece(platform::Stream::kOutput, text));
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
