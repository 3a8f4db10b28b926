// Reading form fields from request bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// The first value of `name` in an application/x-www-form-urlencoded body.
std::optional<std::string> UrlEncodedField(std::string_view body, std::string_view name);

// The first ordinary field `name` (a part without a file name) of a
// multipart/form-data body.
std::optional<std::string> MultipartField(std::string_view body, std::string_view boundary,
                                          std::string_view name);

}  // namespace web
