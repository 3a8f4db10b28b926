#include "server/connection.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>

#include "server/http_date.hpp"
#include "server/timed_socket.hpp"
#include "util/text.hpp"

namespace http_server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a connection may wait for the first byte of its next request.
constexpr milliseconds kIdleTimeout{15000};
// How long a request header may take once it has begun to arrive.
constexpr milliseconds kHeaderTimeout{10000};
// How long a body read or an answer write may make no progress.
constexpr milliseconds kTransferTimeout{60000};
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Unread body bytes up to this size are skipped to keep the connection.
constexpr std::uint64_t kDrainLimit = 64 * 1024;

// Streams a request body: a body of known length is read straight from the
// socket into the caller's buffer; a chunked body goes through the parser.
class SocketBodyReader : public BodyReader {
  public:
    SocketBodyReader(TimedSocket& socket, beast::flat_buffer& buffer,
                     http::request_parser<http::buffer_body>& parser, bool expectsContinue)
        : socket_(socket), buffer_(buffer), parser_(parser), continuePending_(expectsContinue) {
        chunked_ = parser_.chunked();
        if (!chunked_) {
            remaining_ = parser_.content_length().value_or(0);
        }
    }

    std::size_t Read(char* out, std::size_t n) override {
        if (n == 0 || Finished()) {
            return 0;
        }
        SendContinue();
        return chunked_ ? ReadChunked(out, n) : ReadKnownLength(out, n);
    }

    bool Finished() const { return chunked_ ? parser_.is_done() : remaining_ == 0; }
    // Whether the client was asked for the body and may still send it.
    bool ContinuePending() const { return continuePending_; }
    bool Drainable() const { return !chunked_ && remaining_ <= kDrainLimit; }

    void Drain() {
        char scratch[8192];
        while (!Finished()) {
            Read(scratch, sizeof scratch);
        }
    }

  private:
    void SendContinue() {
        if (!continuePending_) {
            return;
        }
        continuePending_ = false;
        static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        beast::error_code ec;
        asio::write(socket_, asio::buffer(kContinue, sizeof kContinue - 1), ec);
        if (ec) {
            throw BodyError("cannot send 100 Continue");
        }
    }

    std::size_t ReadKnownLength(char* out, std::size_t n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
        if (buffer_.size() > 0) {
            const std::size_t take = std::min(want, buffer_.size());
            std::memcpy(out, buffer_.data().data(), take);
            buffer_.consume(take);
            remaining_ -= take;
            return take;
        }
        beast::error_code ec;
        const std::size_t got = socket_.read_some(asio::buffer(out, want), ec);
        if (ec || got == 0) {
            throw BodyError("request body cut short");
        }
        remaining_ -= got;
        return got;
    }

    std::size_t ReadChunked(char* out, std::size_t n) {
        while (!parser_.is_done()) {
            auto& body = parser_.get().body();
            body.data = out;
            body.size = n;
            body.more = true;
            beast::error_code ec;
            http::read(socket_, buffer_, parser_, ec);
            if (ec == http::error::need_buffer) {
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

    TimedSocket& socket_;
    beast::flat_buffer& buffer_;
    http::request_parser<http::buffer_body>& parser_;
    bool continuePending_;
    bool chunked_ = false;
    std::uint64_t remaining_ = 0;
};

// Drops the characters that would end a header line or the header section.
std::string CleanHeaderValue(std::string_view value) {
    std::string clean;
    clean.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0') {
            clean += c;
        }
    }
    return clean;
}

std::string HeaderBlock(const Response& response, unsigned version, bool keepAlive,
                        std::uint64_t contentLength) {
    std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(static_cast<unsigned>(response.status));
    head += ' ';
    head += std::string(http::obsolete_reason(response.status));
    head += "\r\nServer: Zentiply\r\nDate: ";
    head += HttpDate(std::time(nullptr));
    head += "\r\n";
    for (const auto& [name, value] : response.headers) {
        head += CleanHeaderValue(name);
        head += ": ";
        head += CleanHeaderValue(value);
        head += "\r\n";
    }
    const auto status = static_cast<unsigned>(response.status);
    if (status >= 200 && status != 204 && status != 304) {
        head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    }
    if (!keepAlive) {
        head += "Connection: close\r\n";
    } else if (version == 10) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
}

std::string PeerAddress(tcp::socket& socket) {
    beast::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) {
        return "-";
    }
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
            .to_string();
    }
    return address.to_string();
}

// A client still sending a body we refused would get a reset on close and
// could lose the answer; reading on for a moment lets it see the answer.
void LingerForUnreadBody(TimedSocket& socket) {
    constexpr auto kLinger = std::chrono::milliseconds(2000);
    constexpr std::uint64_t kLingerBytes = 64ull << 20;
    const auto until = Clock::now() + kLinger;
    socket.SetReadTimeout(std::chrono::milliseconds(200));
    std::array<char, 16384> scratch;
    std::uint64_t skipped = 0;
    while (Clock::now() < until && skipped < kLingerBytes) {
        beast::error_code ec;
        const std::size_t got = socket.read_some(asio::buffer(scratch), ec);
        if (ec == asio::error::timed_out) {
            continue;
        }
        if (ec || got == 0) {
            return;
        }
        skipped += got;
    }
}

}  // namespace

void ServeConnection(tcp::socket connection, const Router& router, AccessLog& log) {
    const std::string client = PeerAddress(connection);
    beast::error_code ignored;
    connection.set_option(tcp::no_delay(true), ignored);
    TimedSocket socket(connection, kTransferTimeout);
    // Unlimited here: the parser bounds the header, bodies bypass the buffer.
    beast::flat_buffer buffer;

    for (;;) {
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(kHeaderLimit);
        // Beast 1.74 compares the length against an empty limit as "exceeded",
        // so no limit is written as the largest one.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());

        // Header phase: an idle wait first, then a bounded time for the whole header.
        auto deadline = Clock::now() + (buffer.size() > 0 ? kHeaderTimeout : kIdleTimeout);
        bool begun = buffer.size() > 0;
        beast::error_code ec;
        // The parser only takes a header once it is whole, so the socket is
        // read here, one piece at a time, to keep the deadline in hand.
        while (true) {
            if (buffer.size() > 0) {
                const std::size_t used = parser.put(buffer.data(), ec);
                buffer.consume(used);
                if (ec == http::error::need_more) {
                    ec = {};
                } else if (ec || parser.is_header_done()) {
                    break;
                }
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left <= milliseconds::zero()) {
                return;
            }
            socket.SetReadTimeout(left);
            const std::size_t got = socket.read_some(buffer.prepare(16 * 1024), ec);
            if (ec) {
                break;
            }
            buffer.commit(got);
            if (!begun) {
                begun = true;
                deadline = Clock::now() + kHeaderTimeout;
            }
        }
        if (ec) {
            auto refuse = [&](http::status status) {
                const Response answer = ErrorResponse(status);
                const std::string bytes =
                    HeaderBlock(answer, 11, false, answer.body.size()) + answer.body;
                asio::write(socket, asio::buffer(bytes), ignored);
            };
            if (ec == http::error::header_limit) {
                refuse(http::status::request_header_fields_too_large);
            } else if (begun && ec != http::error::end_of_stream && ec != asio::error::eof &&
                       ec != asio::error::timed_out && ec != asio::error::connection_reset) {
                refuse(http::status::bad_request);
            }
            return;
        }

        const auto& header = parser.get();
        Request request;
        request.method = header.method();
        request.methodText = std::string(header.method_string());
        request.target = std::string(header.target());
        request.path = TargetPath(request.target, request.query);
        request.headers = &header.base();
        request.clientAddress = client;
        const unsigned version = header.version();
        const bool expects_continue =
            version >= 11 &&
            text::AsciiLower(request.Header(http::field::expect)) == "100-continue";
        SocketBodyReader body(socket, buffer, parser, expects_continue);
        request.body = &body;
        socket.SetReadTimeout(kTransferTimeout);

        Response response;
        try {
            response = router.Dispatch(request);
        } catch (const BodyError&) {
            response = ErrorResponse(http::status::bad_request);
            response.close = true;
        } catch (const std::exception&) {
            response = ErrorResponse(http::status::internal_server_error);
        }

        bool keep_alive = header.keep_alive() && !response.close;
        if (keep_alive && !body.Finished()) {
            if (body.ContinuePending() || !body.Drainable()) {
                keep_alive = false;
            } else {
                try {
                    body.Drain();
                } catch (const BodyError&) {
                    keep_alive = false;
                }
            }
        }

        const bool head_only = request.method == http::verb::head;
        const std::uint64_t length = response.file ? response.file->length : response.body.size();
        const std::string head = HeaderBlock(response, version, keep_alive, length);
        std::uint64_t sent_body = 0;
        if (head_only || (!response.file && response.body.empty())) {
            asio::write(socket, asio::buffer(head), ec);
        } else if (response.file) {
            asio::write(socket, asio::buffer(head), ec);
            if (!ec) {
                std::error_code send_error;
                response.file->file.SendTo(socket.native(), response.file->offset,
                                           response.file->length, kTransferTimeout, send_error);
                if (send_error) {
                    ec = beast::error_code(send_error.value(), beast::system_category());
                } else {
                    sent_body = response.file->length;
                }
            }
        } else {
            std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                                    asio::buffer(response.body)};
            asio::write(socket, parts, ec);
            if (!ec) {
                sent_body = response.body.size();
            }
        }

        AccessRecord record;
        record.client = client;
        record.when = std::time(nullptr);
        record.method = request.methodText;
        record.target = request.target;
        record.version = version;
        record.status = static_cast<unsigned>(response.status);
        record.bytes = sent_body;
        log.Add(record);

        if (ec || !keep_alive) {
            connection.shutdown(tcp::socket::shutdown_send, ignored);
            if (!ec && !body.Finished()) {
                LingerForUnreadBody(socket);
            }
            return;
        }
    }
}

}  // namespace http_server
