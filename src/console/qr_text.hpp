// A QR code drawn for the console: two rows of modules per line with
// half-block characters, dark on light whatever the console's own colours.
#pragma once

#include <string>

#include "util/qr_code.hpp"

namespace console {

// The text of the code with its four-module quiet zone; every line ends
// with a colour reset and a line end.
std::string QrText(const util::QrMatrix& matrix);

}  // namespace console
