#include <algorithm>
#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/terminal.hpp"
#include "platform/windows_common.hpp"

namespace platform {

namespace {

HANDLE StreamHandle(Stream stream) {
    return ::GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != FALSE;
}

// Whether a standard stream is a console, asked once: the program never
// changes its standard handles, and asked on every write the question was a
// trip to the wine server each time under Wine.
bool StreamIsConsole(Stream stream) {
    static const bool output = IsConsole(StreamHandle(Stream::kOutput));
    static const bool error = IsConsole(StreamHandle(Stream::kError));
    return stream == Stream::kOutput ? output : error;
}

// Switches on the console's interpretation of colour sequences; false where
// the console cannot (before Windows 10).
bool EnableColours(HANDLE handle) {
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) {
        return true;
    }
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT |
                                        ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

// A console takes text, not bytes: the C runtime's byte writes reach it one
// byte at a time, read in the console's code page, with colour sequences
// torn apart. So a console gets the text as UTF-16 through WriteConsoleW,
// as Python 3.6+, Rust and Go do, in pieces that never split a surrogate pair.
void WriteConsoleText(HANDLE handle, std::string_view utf8) {
    const std::wstring wide = windows::Wide(utf8);
    constexpr std::size_t kPiece = 16 * 1024;
    std::size_t done = 0;
    while (done < wide.size()) {
        std::size_t piece = std::min(kPiece, wide.size() - done);
        if (done + piece < wide.size() && IS_HIGH_SURROGATE(wide[done + piece - 1])) {
            --piece;
        }
        DWORD written = 0;
        if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(piece), &written,
                             nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}

void WriteBytes(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// The modes of the console's output and error handles as the program found
// them. SetConsoleMode changes the console, not the process: a cmd window
// kept the colour processing after the program had ended. No code page is
// set at all: text reaches a console as UTF-16 (WriteConsoleW), which needs
// none.
struct FoundModes {
    bool saved = false;
    DWORD output = 0;
    DWORD error = 0;
    bool outputIsConsole = false;
    bool errorIsConsole = false;
    // Whether each interprets colour sequences once ClearConsole set it to.
    bool outputColours = true;
    bool errorColours = true;
};

FoundModes& Found() {
    static FoundModes found;
    return found;
}

void SaveModes() {
    FoundModes& found = Found();
    if (found.saved) {
        return;
    }
    found.outputIsConsole = ::GetConsoleMode(StreamHandle(Stream::kOutput), &found.output) != FALSE;
    found.errorIsConsole = ::GetConsoleMode(StreamHandle(Stream::kError), &found.error) != FALSE;
    found.saved = true;
}

}  // namespace

void ClearConsole() {
    SaveModes();
    HANDLE out = StreamHandle(Stream::kOutput);
    // Only a real console is cleared: redirected output gets no form feed.
    if (!IsConsole(out)) {
        return;
    }
    [[maybe_unused]] int ignored = std::system("cls");
    ignored = std::system("");
    FoundModes& found = Found();
    found.outputColours = EnableColours(out);
    found.errorColours = EnableColours(StreamHandle(Stream::kError));
}

void WriteStream(Stream stream, std::string_view utf8) {
    // What reaches a pipe or a file keeps Windows line ends, as the C
    // runtime's text mode wrote them.
    const std::string text = ToSystemLineEnds(utf8);
    HANDLE handle = StreamHandle(stream);
    if (StreamIsConsole(stream)) {
        WriteConsoleText(handle, text);
    } else {
        WriteBytes(handle, text);
    }
}

bool StreamIsTerminal(Stream stream) {
    return StreamIsConsole(stream);
}

void RestoreTerminal() {
    const FoundModes& found = Found();
    if (!found.saved) {
        return;
    }
    // The error handle first: where both are the same console, the output's
    // mode is the one that stays.
    if (found.errorIsConsole) {
        ::SetConsoleMode(StreamHandle(Stream::kError), found.error);
    }
    if (found.outputIsConsole) {
        ::SetConsoleMode(StreamHandle(Stream::kOutput), found.output);
    }
}

bool StreamShowsColours(Stream stream) {
    return stream == Stream::kOutput ? Found().outputColours : Found().errorColours;
}

// The buffer's width: text wraps there ("CONSOLE_SCREEN_BUFFER_INFO").
std::size_t TerminalColumns(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(StreamHandle(stream), &info) || info.dwSize.X <= 0) {
        return 0;
    }
    return static_cast<std::size_t>(info.dwSize.X);
}

// Blanks the lines from the first of them to the cursor's line with
// FillConsoleOutputCharacterW, which goes on into the next rows and leaves
// the cursor where it is, and puts the cursor at the start of the first with
// SetConsoleCursorPosition (buffer coordinates: a scrolled buffer changes
// nothing here).
void RewriteLastLines(Stream stream, std::size_t lines, std::string_view utf8) {
    HANDLE handle = StreamHandle(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (lines > 0 && ::GetConsoleScreenBufferInfo(handle, &info)) {
        const SHORT cursorRow = info.dwCursorPosition.Y;
        const COORD first{
            0, static_cast<SHORT>(std::max<long>(0, cursorRow - static_cast<long>(lines)))};
        const DWORD cells =
            static_cast<DWORD>(cursorRow - first.Y + 1) * static_cast<DWORD>(info.dwSize.X);
        DWORD done = 0;
        ::FillConsoleOutputCharacterW(handle, L' ', cells, first, &done);
        ::FillConsoleOutputAttribute(handle, info.wAttributes, cells, first, &done);
        ::SetConsoleCursorPosition(handle, first);
    }
    WriteStream(stream, utf8);
}

}  // namespace platform
