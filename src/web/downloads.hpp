// Sending a file from inside a folder, for "/uploads/", "/files/" and
// "/static/".
#pragma once

#include <string>

#include "http/http_types.hpp"
#include "web/held_files.hpp"

namespace web {

// Answers `request` with the file `relative` inside `folder` (a setting as
// typed; relative folders count from the working folder): 404 when the path
// leaves the folder or names no regular file, 304/206/416 for conditional
// and range requests. Small files come from `held` (where given) while they
// are unchanged, and are kept there when read; with none, every answer
// reads its file.
http::Response SendFromFolder(const std::string& folder, const std::string& relative,
                              const http::Request& request, HeldFiles* held);

// The Content-Disposition value for a file name: "inline" with an ASCII
// form of the name, and the exact name in UTF-8 where the two differ.
std::string InlineDisposition(const std::string& fileName);

}  // namespace web
