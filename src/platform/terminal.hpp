// The operator's terminal (the console on Windows) as output: clearing it,
// writing whole pieces of UTF-8 text to standard output or error, and what
// the stream can show.
#pragma once

#include <string_view>

namespace platform {

// Clears the screen and leaves the console interpreting ANSI colour sequences
// with UTF-8 output.
void ClearConsole();

enum class Stream { kOutput, kError };

// Writes `utf8` to standard output or error in one piece, each LF as the
// system's line end: to a console as text (UTF-16 through WriteConsoleW on
// Windows), to a pipe or a file as bytes. `utf8` must not end inside a
// character.
void WriteStream(Stream stream, std::string_view utf8);

// Gives the console back as it was found: the colour processing switched on
// for this run belongs to the user's console, not to the program. Called on
// every way out.
void RestoreTerminal();

// Whether the stream is a terminal (a console on Windows) rather than a
// pipe or a file: only a terminal can be redrawn in place.
bool StreamIsTerminal(Stream stream);

// False only for a Windows console that cannot interpret colour sequences
// (where they would show as text); everywhere else true.
bool StreamShowsColours(Stream stream);

}  // namespace platform
