// Confining a requested path to a folder by its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// The requested relative path normalised with "/" (runs merged, "." dropped,
// ".." taking the segment before it away); "" stands for the folder itself.
// nullopt when the path is absolute, climbs out of the folder, or holds a
// segment the system would read as something else than a plain name.
std::optional<std::string> NormaliseRequestPath(std::string_view requested);

}  // namespace web
