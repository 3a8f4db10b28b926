// Sending a file from inside a folder, for "/uploads/", "/files/" and
// "/static/".
#pragma once

#include <string>

#include "http/http_types.hpp"

namespace web {

// Answers `request` with the file `relative` inside `folder` (a setting as
// typed; relative folders count from the working folder): 404 when the path
// leaves the folder or names no regular file, 304/206/416 for conditional
// and range requests. Every answer opens and reads its file, so it is the
// file the name leads to when the request comes.
http::Response SendFromFolder(const std::string& folder, const std::string& relative,
                              const http::Request& request);

// The Content-Disposition value for a file name: "inline" with an ASCII
// form of the name, and the exact name in UTF-8 where the two differ.
std::string InlineDisposition(const std::string& fileName);

}  // namespace web
