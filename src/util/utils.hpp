// UTILS: stateless helpers that several parts of the program call. The
// operations owned by one subsystem are declared in that subsystem's folder
// and live in the same namespace.
#pragma once

#include <string>
#include <string_view>

namespace UTILS {

// With `toForward` every backslash becomes "/", otherwise every "/" becomes
// a backslash.
std::string SlashBackslash(std::string_view text, bool toForward = true);

}  // namespace UTILS
