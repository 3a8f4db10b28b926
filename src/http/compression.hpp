// gzip for answers that are text made on the fly (the main page), never for
// files: those are sent as stored.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Whether an Accept-Encoding value admits gzip (RFC 9110 section 12.5.3):
// "gzip" or "x-gzip" or "*" with a q-value above 0.
bool AcceptsGzip(std::string_view acceptEncoding);

// `text` as a gzip stream (RFC 1952), at zlib's fastest level: the page is
// made anew for every request, so compressing must cost little.
std::string Gzip(std::string_view text);

}  // namespace http
