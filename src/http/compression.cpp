#include "http/compression.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <vector>

#include "http/limits.hpp"
#include "util/text.hpp"

namespace http {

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
    const std::string list = util::AsciiLower(acceptEncoding);
    double gzip = -1;
    double any = -1;
    for (const std::string_view item : util::ListItems(list)) {
        const std::size_t semicolon = item.find(';');
        const std::string_view coding = util::TrimBlanks(item.substr(0, semicolon));
        const double quality =
            semicolon == std::string_view::npos ? 1.0 : QualityOf(item.substr(semicolon + 1));
        if (coding == "gzip" || coding == "x-gzip") {
            gzip = quality;
        } else if (coding == "*") {
            any = quality;
        }
    }
    // An explicit gzip entry wins over "*".
    return gzip >= 0 ? gzip > 0 : any > 0;
}

namespace {

// Appends `text` deflated (raw, RFC 1951) to `out`, ending on a byte
// boundary with an empty stored block (Z_SYNC_FLUSH), so that other deflated
// pieces can follow it in the same stream.
void DeflateInto(std::string_view text, std::string& out) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    // The output grows as it is made: sized for the worst case up front, an
    // answer waiting for a slow client would hold the whole page's worth.
    constexpr std::size_t kPiece = 64 * 1024;
    bool finished = false;
    for (;;) {
        const std::size_t done = out.size();
        out.resize(done + kPiece);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + done);
        stream.avail_out = static_cast<uInt>(kPiece);
        const int result = deflate(&stream, Z_SYNC_FLUSH);
        out.resize(done + kPiece - stream.avail_out);
        // A flush is complete once deflate leaves output room unused, or
        // (the room having run out exactly) has nothing left to write.
        if (result == Z_BUF_ERROR || (result == Z_OK && stream.avail_out > 0)) {
            finished = true;
            break;
        }
        if (result != Z_OK) {
            break;
        }
    }
    deflateEnd(&stream);
    if (!finished) {
        throw std::runtime_error("deflate failed");
    }
}

void AppendLittleEndian32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

Deflated Deflate(std::string_view text) {
    const std::size_t parts = text.size() < kDeflateInPartsFrom
                                  ? 1
                                  : std::min(kDeflateParts, text.size() / kDeflatePartLeast);
    const std::size_t partSize = (text.size() + parts - 1) / std::max<std::size_t>(parts, 1);
    std::vector<std::string> deflated(parts);
    std::vector<uLong> checksums(parts);
    auto compressPart = [&](std::size_t i) {
        const std::string_view part = text.substr(std::min(text.size(), i * partSize), partSize);
        DeflateInto(part, deflated[i]);
        checksums[i] =
            crc32(0, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size()));
    };
    // std::async threads, joined below before this returns: only detached
    // threads must be the platform's own (platform::StartDetachedThread).
    std::vector<std::future<void>> helpers;
    for (std::size_t i = 1; i < parts; ++i) {
        helpers.push_back(std::async(std::launch::async, compressPart, i));
    }
    compressPart(0);
    for (auto& helper : helpers) {
        helper.get();
    }
    Deflated result;
    std::size_t total = 0;
    for (const std::string& part : deflated) {
        total += part.size();
    }
    result.bytes.reserve(total);
    result.crc = static_cast<std::uint32_t>(checksums[0]);
    for (std::size_t i = 0; i < parts; ++i) {
        result.bytes += deflated[i];
        std::string().swap(deflated[i]);
        if (i > 0) {
            const std::size_t length = std::min(partSize, text.size() - i * partSize);
            result.crc = static_cast<std::uint32_t>(
                crc32_combine(result.crc, checksums[i], static_cast<z_off_t>(length)));
        }
    }
    result.length = text.size();
    return result;
}

std::string GzipHeader() {
    // RFC 1952 section 2.3: deflate, no name, no time, fastest level,
    // unknown system.
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10);
}

std::string GzipEnd(const std::vector<const Deflated*>& pieces) {
    // A final empty block of fixed codes (RFC 1951 section 3.2.6) closes the
    // sync-flushed pieces; then CRC-32 and size modulo 2^32.
    std::string end("\x03\x00", 2);
    uLong crc = 0;
    std::uint64_t length = 0;
    for (const Deflated* piece : pieces) {
        crc = crc32_combine(crc, piece->crc, static_cast<z_off_t>(piece->length));
        length += piece->length;
    }
    AppendLittleEndian32(end, static_cast<std::uint32_t>(crc));
    AppendLittleEndian32(end, static_cast<std::uint32_t>(length));
    return end;
}

}  // namespace http
