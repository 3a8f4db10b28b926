#include "http/body_reader.hpp"

#include <algorithm>
#include <boost/asio/write.hpp>
#include <cstring>

#include "http/limits.hpp"

namespace http {

namespace asio = boost::asio;

RequestBody::RequestBody(Channel& channel, beast::flat_buffer& buffer, RequestParser& parser,
                         bool expectsContinue, Observer* observer, std::string_view client,
                         std::string_view target)
    : channel_(channel),
      buffer_(buffer),
      parser_(parser),
      continuePending_(expectsContinue),
      observer_(observer),
      client_(client),
      target_(target) {
    chunked_ = parser_.chunked();
    if (!chunked_) {
        remaining_ = parser_.content_length().value_or(0);
        return;
    }
    // RFC 9112 section 7.1.1: extensions are ignored, but a server bounds
    // what it reads of them; they count against the header's limit.
    chunkHeader_ = [this](std::uint64_t, beast::string_view extensions, beast::error_code& ec) {
        extensionBytes_ += extensions.size();
        if (extensionBytes_ > kHeaderLimit) {
            ec = beast::http::error::header_limit;
        }
    };
    parser_.on_chunk_header(chunkHeader_);
    // A chunked body comes through the shared buffer, and Beast reads into
    // it no more than its free room (512 bytes at the least): the room the
    // header left would cut the body into reads of a few hundred bytes, each
    // a system call (under Wine a trip to the wine server). Its whole room
    // lets each read take up to 64 KiB, as a body of known length is read.
    buffer_.reserve(buffer_.max_size());
}

std::size_t RequestBody::Read(char* out, std::size_t n) {
    if (n == 0 || Finished()) {
        return 0;
    }
    SendContinue();
    const std::size_t got = chunked_ ? ReadChunked(out, n) : ReadKnownLength(out, n);
    CountRead(got);
    return got;
}

void RequestBody::NameFile(const std::string& name) {
    fileName_ = name;
    target_ = fileName_;
    if (transfer_) {
        transfer_->get().Name(name);
    }
}

// A large body (or one of unknown length) is reported as an upload from its
// first byte; only a counter is touched per read.
void RequestBody::CountRead(std::size_t n) {
    if (!transfer_ && observer_ && (chunked_ || remaining_ + n >= kReportedTransfer)) {
        const std::uint64_t total = chunked_ ? 0 : remaining_ + n;
        transfer_ =
            std::make_unique<TransferScope>(observer_, Transfer::Direction::kUpload,
                                            std::string(client_), std::string(target_), total);
    }
    if (transfer_) {
        transfer_->get().done.fetch_add(n, std::memory_order_relaxed);
        if (Finished()) {
            transfer_->MarkWhole();
        }
    }
}

bool RequestBody::Skippable() const {
    return !chunked_ && remaining_ <= kSkipLimit;
}

void RequestBody::SkipRest() {
    char scratch[8192];
    while (!Finished()) {
        Read(scratch, sizeof scratch);
    }
}

// RFC 9110 section 10.1.1: a client that sent "Expect: 100-continue" waits
// for this interim answer before it sends the body, so it is sent only
// once a handler actually wants the body.
void RequestBody::SendContinue() {
    if (!continuePending_) {
        return;
    }
    continuePending_ = false;
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    beast::error_code ec;
    asio::write(channel_, asio::buffer(kContinue, sizeof kContinue - 1), ec);
    if (ec) {
        throw BodyError("cannot send 100 Continue");
    }
}

std::size_t RequestBody::ReadKnownLength(char* out, std::size_t n) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
    // Bytes that arrived with the header are handed out first.
    if (buffer_.size() > 0) {
        const std::size_t take = std::min(want, buffer_.size());
        std::memcpy(out, buffer_.data().data(), take);
        buffer_.consume(take);
        remaining_ -= take;
        return take;
    }
    beast::error_code ec;
    const std::size_t got = channel_.read_some(asio::buffer(out, want), ec);
    if (ec || got == 0) {
        throw BodyError("request body cut short");
    }
    remaining_ -= got;
    return got;
}

// A chunked body is read through the shared buffer: the parser strips the
// chunk framing and writes only the data into `out`.
std::size_t RequestBody::ReadChunked(char* out, std::size_t n) {
    while (!parser_.is_done()) {
        auto& body = parser_.get().body();
        body.data = out;
        body.size = n;
        body.more = true;
        beast::error_code ec;
        beast::http::read(channel_, buffer_, parser_, ec);
        if (ec == beast::http::error::need_buffer) {
            ec = {};
        }
        if (ec) {
            throw BodyError("malformed or cut chunked body");
        }
        const std::size_t got = n - body.size;
        if (got > 0) {
            return got;
        }
    }
    return 0;
}

}  // namespace http
