// How many columns text takes on a terminal: East Asian wide and fullwidth
// characters take two (Unicode's East_Asian_Width W and F), combining marks
// and other zero-width characters none, the rest one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace util {

// The columns of one code point: 0, 1 or 2.
int CodePointColumns(std::uint32_t codePoint);

// The columns of UTF-8 text without escape sequences; a byte that is no
// UTF-8 counts as one.
std::size_t DisplayColumns(std::string_view utf8);

// The longest start of `utf8` made of whole characters that takes at most
// `columns` columns.
std::string_view FittingStart(std::string_view utf8, std::size_t columns);

}  // namespace util
