// The settings of a run, read from the command line, and the banner that
// shows them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace settings {

struct Settings {
    std::int64_t port = 8001;
    // Both folders stay exactly as typed; they are compared as plain text.
    std::string sharingDirectory;
    std::string staticDirectory;
};

// The user's desktop folder; when the system cannot tell, "./SaveToHere" is
// created and the working folder is given instead.
std::string GetDesktopPath();

// What the command line asks for: a run with settings, the help screen, or
// an error (the text to print on the error stream).
struct HelpRequested {
    std::string text;
};
struct CommandLineError {
    std::string text;
};
using ParsedCommandLine = std::variant<Settings, HelpRequested, CommandLineError>;

// Parses `words` (the whole command line, invocation first) with the given
// folder defaults.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words,
                                   const std::string& staticDefault,
                                   const std::string& sharingDefault);

// Prints an empty line, then reads the settings from `words`. Shows the help
// (status 0) or a command-line error (status 2) and ends the program itself.
Settings GetParameters(const std::vector<std::string>& words);

// The 11-line settings banner.
std::string TipsText(const Settings& settings, const std::string& invocation);
void Tips(const Settings& settings, const std::string& invocation);

}  // namespace settings
