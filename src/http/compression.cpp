#include "http/compression.hpp"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

#include "util/text.hpp"

namespace http_server {

namespace {

// The q-value of one coding in a list item ("gzip;q=0.5"); 1 without one.
double QualityOf(std::string_view parameters) {
    const std::size_t q = parameters.find("q=");
    if (q == std::string_view::npos) {
        return 1.0;
    }
    return std::strtod(std::string(parameters.substr(q + 2)).c_str(), nullptr);
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
    const std::string list = text::AsciiLower(acceptEncoding);
    std::size_t start = 0;
    double gzip = -1;
    double any = -1;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string_view item =
            text::TrimBlanks(std::string_view(list).substr(start, end - start));
        const std::size_t semicolon = item.find(';');
        const std::string_view coding = text::TrimBlanks(item.substr(0, semicolon));
        const double quality =
            semicolon == std::string_view::npos ? 1.0 : QualityOf(item.substr(semicolon + 1));
        if (coding == "gzip" || coding == "x-gzip") {
            gzip = quality;
        } else if (coding == "*") {
            any = quality;
        }
        start = end + 1;
    }
    // An explicit gzip entry wins over "*".
    return gzip >= 0 ? gzip > 0 : any > 0;
}

std::string Gzip(std::string_view text) {
    z_stream stream{};
    // 15 window bits, plus 16 for a gzip header and trailer.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

}  // namespace http_server
