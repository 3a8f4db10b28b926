// The list of shared files shown on the main page.
#pragma once

#include <string>
#include <vector>

namespace UTILS {

struct ListedFile {
    // The folder's path and the names below it, joined by the platform
    // separator.
    std::string fullPath;
    // The same file relative to the listed folder, parts joined by "/".
    std::string relativePath;
};

// Every file under `directory`, top-down: a folder's own files in the order
// the file system gives them, then each subfolder in turn. Links to folders
// are neither listed nor entered; unreadable folders are skipped. When
// `directory` and `s` are the same text, the newest file comes first.
// Ends the program (after the exit prompt) when `directory` does not exist.
std::vector<ListedFile> RecursiveGetFiles(const std::string& directory, const std::string& s);

}  // namespace UTILS
