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

bool StreamShowsColours(Stream) {
    return true;
}

}  // namespace platform
