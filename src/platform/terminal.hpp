// The operator's terminal (the console on Windows) as output: clearing it,
// writing whole pieces of UTF-8 text to standard output or error, and what
// the stream can show.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Clears the screen and leaves the console interpreting ANSI colour sequences
// with UTF-8 output (StreamShowsColours then says whether it can).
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

// The width of the terminal in columns, read anew at each call (a window
// may be resized); 0 when the stream is no terminal or does not say.
std::size_t TerminalColumns(Stream stream);

// On a terminal: takes the last `lines` lines written off the screen (the
// cursor stands at the start of the line after them) and writes `utf8` in
// their place, as WriteStream does. By escape sequences in the same write on
// POSIX; on a Windows console by its own cursor and fill calls, since Wine's
// console counts the bytes of escape sequences as columns and wraps early.
void RewriteLastLines(Stream stream, std::size_t lines, std::string_view utf8);

// False only for a Windows console that could not be set to interpret
// colour sequences at ClearConsole (where they would show as text);
// everywhere else true.
bool StreamShowsColours(Stream stream);

}  // namespace platform
