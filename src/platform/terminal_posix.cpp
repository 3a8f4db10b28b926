#include <sys/ioctl.h>

#include <string>

#include "platform/posix_common.hpp"
#include "platform/terminal.hpp"

namespace platform {

namespace {
int Descriptor(Stream stream) {
    return stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}
}  // namespace

void ClearConsole() {
    // Clearing a pipe or a file would only leave escape bytes in it.
    if (::isatty(STDOUT_FILENO)) {
        WriteStream(Stream::kOutput, "\x1b[H\x1b[2J\x1b[3J");
    }
}

void WriteStream(Stream stream, std::string_view utf8) {
    // A closed console loses the text, nothing more.
    posix::WriteAll(Descriptor(stream), utf8.data(), utf8.size());
}

void RestoreTerminal() {
    // Nothing was changed: a terminal here reads colour sequences as it is.
}

bool StreamIsTerminal(Stream stream) {
    return ::isatty(Descriptor(stream)) != 0;
}

std::size_t TerminalColumns(Stream stream) {
    struct winsize size {};
    if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void RewriteLastLines(Stream stream, std::size_t lines, std::string_view utf8) {
    std::string out;
    if (lines > 0) {
        // Up to the first of them, then clear to the end of the screen.
        out = "\r\x1b[" + std::to_string(lines) + "A\x1b[J";
    }
    out += utf8;
    WriteStream(stream, out);
}

bool StreamShowsColours(Stream) {
    return true;
}

}  // namespace platform
