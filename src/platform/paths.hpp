// Paths and names: what the system takes as a line end, a separator and a
// plain entry name. Paths are held as UTF-8 text everywhere in the program
// and converted only inside this folder.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "\n" on POSIX, "\r\n" on Windows: what an LF of a text file becomes on disk.
extern const char* const kLineEnd;
// `text` with every LF written as kLineEnd: text files on disk and console
// output keep the system's line ends.
std::string ToSystemLineEnds(std::string_view text);
// The separator the system uses when it joins paths ('/' or '\\').
extern const char kSeparator;

// True when c separates path components on this system ('/' everywhere,
// also '\\' on Windows).
bool IsSeparator(char c);
// `name` inside `folder`, joined by kSeparator unless `folder` already ends
// in a separator (or is empty).
std::string JoinPath(std::string_view folder, std::string_view name);

// `path` cut at its last separator: the folder ("." when there is none)
// and the name after it.
struct PathParts {
    std::string_view folder;
    std::string_view name;
};
PathParts SplitPath(std::string_view path);

// The working folder, absolute; empty when the system cannot tell.
std::string WorkingFolder();

// True when `name` can be created as an ordinary entry directly inside a
// folder: no separator, not "." or "..", none of the names or characters the
// system refuses or gives a special meaning.
bool IsPlainEntryName(std::string_view name);

// True when the system takes `a` and `b` as the same name of an entry in
// one folder: byte for byte on POSIX, without regard to case on Windows.
bool SameEntryName(std::string_view a, std::string_view b);

// True when the paths `a` and `b` lead to one place by their text as the
// system reads it (separators, and case on Windows, aside), whatever is there.
bool SameLocation(std::string_view a, std::string_view b);

// True when a segment of a requested path names just an entry of its
// folder: on Windows no backslash, no drive or stream colon.
bool IsSafePathSegment(std::string_view segment);

}  // namespace platform
