// gzip for answers that are text made on the fly (the main page), never for
// files: those are sent as stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Whether an Accept-Encoding value admits gzip (RFC 9110 section 12.5.3):
// "gzip" or "x-gzip" or "*" with a q-value above 0.
bool AcceptsGzip(std::string_view acceptEncoding);

// `text` deflated (RFC 1951) at zlib's fastest level, as a piece that other
// pieces may follow in one gzip stream: it ends with a sync flush. Large
// texts are compressed in parts on several threads.
struct Deflated {
    std::string bytes;
    std::uint32_t crc = 0;  // CRC-32 of the text
    std::uint64_t length = 0;
};
Deflated Deflate(std::string_view text);

// A gzip stream (RFC 1952) is GzipHeader(), the deflated pieces in order,
// then GzipEnd() of the same pieces. Pieces made once can so be shared by
// many answers.
std::string GzipHeader();
std::string GzipEnd(const std::vector<const Deflated*>& pieces);

}  // namespace http
