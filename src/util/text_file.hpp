// Text files as the program keeps them: UTF-8 without a byte-order mark, LF
// inside the program and the platform's line end on disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// Turns every LF into the platform's line end.
std::string ToDiskLineEnds(std::string_view text);

// Turns CR LF and lone CR into LF.
std::string NormaliseLineEnds(std::string_view text);

// Reads the whole file as raw bytes; nullopt if it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// Replaces the file's content with `text`, line ends converted for disk.
// Throws std::system_error on failure.
void WriteTextFile(const std::string& path, std::string_view text);

}  // namespace util
