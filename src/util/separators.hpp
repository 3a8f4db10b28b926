// Folder separators in text: how paths are shown to the operator.
#pragma once

#include <string>
#include <string_view>

namespace util {

// With `toForward` every backslash becomes "/", otherwise every "/" becomes
// a backslash.
std::string SlashBackslash(std::string_view text, bool toForward = true);

}  // namespace util
