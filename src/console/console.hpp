// Console output shared by the whole program: colour sequences, whole-line
// writes from any thread, the exit prompt and ending the process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// ANSI SGR sequences exactly as the program prints them.
inline constexpr std::string_view kRed = "\x1b[31m";
inline constexpr std::string_view kYellow = "\x1b[33m";
inline constexpr std::string_view kYellowPadded = "\x1b[033m";
inline constexpr std::string_view kGreen = "\x1b[032m";
inline constexpr std::string_view kCyan = "\x1b[036m";
inline constexpr std::string_view kReset = "\x1b[0m";

// Writes `text` to standard output in one piece and flushes it. Safe to call
// from several threads; pieces are never mixed.
void Write(std::string_view text);
// Write() followed by a line end.
void WriteLine(std::string_view text);
// Writes to standard error in one piece.
void WriteError(std::string_view text);
// For the last words of the program: writes `text` to standard output, or
// to standard error where a write to standard output does not end within a
// moment. The text may be lost where neither takes it.
void WriteAtEnd(std::string_view text);

// Whether standard output is a terminal, and its width in columns (0 when
// it does not say); read anew at each call.
bool OutputIsTerminal();
std::size_t OutputColumns();
// On a terminal, replaces the last `lines` lines written to standard output
// (ending where the cursor stands) by `text`: a status area redrawn in place.
void Rewrite(std::size_t lines, std::string_view text);

// Shows "按 Enter 键退出..." and waits for a line (or the end of input).
// Returns false if the wait was ended by an interrupt and `interruptible`.
bool ExitPrompt(bool interruptible = false);

// Ends the whole process at once with `status`, after a write under way has
// ended or a moment has passed. Other threads may still be serving, so no
// destructors run.
[[noreturn]] void EndProgram(int status);

// Shows the exit prompt, then ends the process with status 0; nothing is
// written after the prompt. Only the first thread to get here shows it; any
// other caller waits for the end.
[[noreturn]] void PromptAndEnd();

}  // namespace console
