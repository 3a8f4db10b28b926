#include "http/connection.hpp"

#include <array>
#include <atomic>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "http/body_reader.hpp"
#include "http/compression.hpp"
#include "http/limits.hpp"
#include "http/request_framing.hpp"
#include "http/request_line.hpp"
#include "http/response_head.hpp"
#include "http/shared_body.hpp"
#include "http/socket_channel.hpp"
#include "platform/clock.hpp"
#include "util/text.hpp"

namespace http {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A client still sending a body we refused would get a reset on close and
// could lose the answer; reading on for a moment lets it see the answer.
// What has arrived already is always read; each read waits at most for the
// rest of the linger time, so a timed-out read is always the last one.
void LingerForUnreadBody(Channel& channel, milliseconds linger) {
    const auto until = Clock::now() + linger;
    std::array<char, 16384> scratch;
    std::uint64_t skipped = 0;
    while (skipped < kLingerBytes) {
        const auto left = std::max(milliseconds::zero(),
                                   std::chrono::duration_cast<milliseconds>(until - Clock::now()));
        channel.SetReadTimeout(left);
        beast::error_code ec;
        const std::size_t got = channel.read_some(asio::buffer(scratch), ec);
        if (ec || got == 0) {
            return;
        }
        skipped += got;
    }
}

// The server's own error answer for a header that cannot be served.
void EndWithRefusal(Channel& channel, http::Status status, const std::string& product) {
    EndWithAnswer(channel, Refusal(status), product, kLingerTime);
}

void ConfigureParser(RequestParser& parser) {
    parser.header_limit(kHeaderLimit);
    // Beast 1.74 compares the length against an empty limit as "exceeded",
    // so no limit is written as the largest one.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// The answer to a header that cannot be served, if it gets one: a client
// that closed, went quiet or reset gets none.
void RefuseHeader(Channel& channel, beast::error_code ec, bool begun, const std::string& product) {
    if (ec == beast::http::error::header_limit) {
        EndWithRefusal(channel, http::Status::request_header_fields_too_large, product);
    } else if (ec == beast::http::error::bad_version) {
        EndWithRefusal(channel, http::Status::http_version_not_supported, product);
    } else if (begun && ec != beast::http::error::end_of_stream && ec != asio::error::eof &&
               ec != asio::error::timed_out && ec != asio::error::connection_reset) {
        EndWithRefusal(channel, http::Status::bad_request, product);
    }
}

// Hands what has arrived to the parser; true once the header is whole or
// cannot be, with `ec` telling which.
bool ParseWhatArrived(beast::flat_buffer& buffer, RequestParser& parser, bool& lineReady,
                      beast::error_code& ec) {
    if (!lineReady) {
        const RequestLine line = PrepareRequestLine(buffer);
        if (line == RequestLine::kVersionRefused) {
            ec = beast::http::error::bad_version;
            return true;
        }
        lineReady = line == RequestLine::kReady;
    }
    // The header cannot be whole before its first line is.
    if (!lineReady) {
        return false;
    }
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == beast::http::error::need_more) {
        ec = {};
        return false;
    }
    return ec || parser.is_header_done();
}

enum class HeaderRead { kWhole, kEnd, kParked };

// Reads the next request header into `parser`: an idle wait for its first
// byte, then a bounded time for the whole header. Beast's read calls return
// only once a header is whole, so the channel is read here piece by piece
// and the deadline checked between pieces. kEnd when the connection is to
// end (a malformed or oversized header has then been refused); served by a
// loop, kParked when nothing of a request has arrived, and the loop's watch
// waits for it instead.
HeaderRead ReadRequestHeader(Channel& channel, beast::flat_buffer& buffer, RequestParser& parser,
                             const std::string& product, const IdleMark& markIdle) {
    bool begun = buffer.size() > 0;
    bool lineReady = false;
    auto deadline = Clock::now() + (begun ? kHeaderTimeout : kIdleTimeout);
    beast::error_code ec;
    while (!ParseWhatArrived(buffer, parser, lineReady, ec)) {
        // Rounded up, so the first wait asks exactly the idle time: the
        // socket's timeout is set again only when it changes, and a wait cut
        // a millisecond short would cost a call (on Windows a trip to the
        // wine server).
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds::zero()) {
            return HeaderRead::kEnd;
        }
        channel.SetReadTimeout(left);
        // The buffer's limit can be reached only by a header past its own.
        const std::size_t room = beast::read_size(buffer, kReadBlock);
        if (room == 0) {
            ec = beast::http::error::header_limit;
            break;
        }
        // Between requests a loop's watch waits for the next one.
        LoopSeat* seat = begun ? nullptr : channel.Seat();
        if (seat && (!seat->InLoop() || !seat->MayHaveMore())) {
            return HeaderRead::kParked;
        }
        const std::size_t got = seat ? seat->ReadArrived(buffer.prepare(room), ec)
                                     : channel.read_some(buffer.prepare(room), ec);
        if (seat && ec == asio::error::would_block) {
            return HeaderRead::kParked;
        }
        if (ec) {
            break;
        }
        buffer.commit(got);
        if (!begun) {
            begun = true;
            deadline = Clock::now() + kHeaderTimeout;
            markIdle(false);
        }
    }
    if (ec) {
        RefuseHeader(channel, ec, begun, product);
        return HeaderRead::kEnd;
    }
    return HeaderRead::kWhole;
}

Request MakeRequest(const RequestParser::value_type& header, const std::string& client) {
    Request request;
    request.method = header.method();
    request.methodText = std::string(header.method_string());
    request.target = std::string(header.target());
    request.path = TargetPath(request.target, request.query);
    request.headers = &header.base();
    request.clientAddress = client;
    return request;
}

// The answer to `request`: its handler's, or the server's own for a body
// that could not be read (400) or a handler that failed (500, saying why).
// A shared body is readied as the request takes it: gzip-compressed when it
// accepts gzip (the list of a large folder shrinks to a tenth or less).
Response Answer(const Router& router, Request& request,
                std::optional<SharedBodyBytes>& sharedBytes) {
    Response response;
    try {
        response = router.Dispatch(request);
        if (response.sharedBody) {
            const bool gzip = AcceptsGzip(request.Header(http::Field::accept_encoding));
            response.Set("Vary", "Accept-Encoding");
            if (gzip) {
                response.Set("Content-Encoding", "gzip");
            }
            sharedBytes.emplace(*response.sharedBody, response.ownPieces, gzip);
        }
    } catch (const BodyError&) {
        response = Refusal(http::Status::bad_request);
        sharedBytes.reset();
    } catch (const std::exception& error) {
        response = ErrorResponse(http::Status::internal_server_error);
        response.failure = error.what();
        sharedBytes.reset();
    }
    return response;
}

// Whether the connection can carry another request after `response`: an
// unread body must first be skipped, which is done only for small bodies
// the client has been asked to send.
bool CarriesOn(bool keepAlive, const Response& response, RequestBody& body) {
    if (!keepAlive || response.close) {
        return false;
    }
    if (body.Finished()) {
        return true;
    }
    if (body.ContinuePending() || !body.Skippable()) {
        return false;
    }
    try {
        body.SkipRest();
        return true;
    } catch (const BodyError&) {
        return false;
    }
}

// The body bytes among `written`, which began with a head of `headSize`.
std::uint64_t BodyBytes(std::size_t written, std::size_t headSize) {
    return written > headSize ? written - headSize : 0;
}

// Sends a file body; a large one is reported as a transfer while it runs.
// Gives the bytes sent, all of them or as many as went before a failure.
std::uint64_t SendFile(Channel& channel, FileBody& file, const Service& service,
                       const std::string& client, std::error_code& sendError) {
    platform::RateFloor floor(kMinimumRate, kRateWindow);
    std::unique_ptr<TransferScope> transfer;
    if (file.length >= kReportedTransfer) {
        transfer = std::make_unique<TransferScope>(
            &service.observer, Transfer::Direction::kDownload, client, file.name, file.length);
    }
    std::atomic<std::uint64_t> sent{0};
    const platform::TransferMeter meter{transfer ? &transfer->get().done : &sent, &floor};
    channel.SendFile(file.file, file.offset, file.length, meter, sendError);
    if (transfer && !sendError) {
        transfer->MarkWhole();
    }
    return transfer ? transfer->get().done.load() : sent.load();
}

// A small file goes out in the same write as its header. A file that is
// shorter than announced when read (cut since it was opened) ends the
// connection after what it still had, as a cut sendfile does.
std::uint64_t WriteInlineFile(Channel& channel, const std::string& head, FileBody& file,
                              beast::error_code& ec) {
    // On the heap, not the stack: a frame's pages stay resident in every
    // idle connection's thread.
    std::string body(file.length, '\0');
    std::size_t got = 0;
    std::error_code readError;
    while (got < file.length) {
        const std::size_t n =
            file.file.ReadAt(file.offset + got, body.data() + got, file.length - got, readError);
        if (readError || n == 0) {
            break;
        }
        got += n;
    }
    // Header and body in one gathering write, as for answers made in memory.
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head),
                                                  asio::buffer(body.data(), got)};
    const std::size_t written = asio::write(channel, parts, ec);
    if (!ec && got < file.length) {
        ec = readError ? beast::error_code(readError.value(), beast::system_category())
                       : beast::error_code(asio::error::eof);
    }
    return BodyBytes(written, head.size());
}

// Writes the answer (with `shared`, the bytes of its shared body); gives
// the number of body bytes that went out, all of them unless `ec` tells of
// a failure.
std::uint64_t WriteAnswer(Channel& channel, Response& response, const SharedBodyBytes* shared,
                          unsigned version, bool keepAlive, bool headOnly, const Service& service,
                          const std::string& client, beast::error_code& ec) {
    const std::string& product = service.product;
    const std::uint64_t length = response.file ? response.file->length
                                 : shared      ? response.body.size() + shared->Size()
                                               : response.body.size();
    const std::string head =
        ResponseHead(response, version, keepAlive, length, platform::SecondsNow(), product);
    if (headOnly || (!response.file && length == 0)) {
        asio::write(channel, asio::buffer(head), ec);
        return 0;
    }
    if (!response.file) {
        // Header and body in one gathering write.
        std::vector<asio::const_buffer> parts{asio::buffer(head), asio::buffer(response.body)};
        if (shared) {
            for (const std::string_view part : shared->Parts()) {
                parts.push_back(asio::buffer(part.data(), part.size()));
            }
        }
        return BodyBytes(asio::write(channel, parts, ec), head.size());
    }
    FileBody& file = *response.file;
    if (file.length <= kInlineFileLimit) {
        return WriteInlineFile(channel, head, file, ec);
    }
    asio::write(channel, asio::buffer(head), ec);
    if (ec) {
        return 0;
    }
    std::error_code sendError;
    const std::uint64_t sent = SendFile(channel, file, service, client, sendError);
    if (sendError) {
        ec = beast::error_code(sendError.value(), beast::system_category());
    }
    return sent;
}

void ReportAnswer(Observer& observer, const Request& request, unsigned version,
                  const Response& response, std::uint64_t bytes, bool whole) {
    AccessRecord record;
    record.client = request.clientAddress;
    record.when = platform::SecondsNow();
    record.method = request.methodText;
    record.target = request.target;
    record.path = request.path;
    record.query = request.query;
    record.version = version;
    record.status = static_cast<unsigned>(response.status);
    record.bytes = bytes;
    record.whole = whole;
    record.failure = response.failure;
    observer.Answered(record);
}

}  // namespace

void EndWithAnswer(Channel& channel, const Response& answer, const std::string& product,
                   milliseconds linger) {
    const std::string bytes =
        ResponseHead(answer, 11, false, answer.body.size(), platform::SecondsNow(), product) +
        answer.body;
    beast::error_code ignored;
    asio::write(channel, asio::buffer(bytes), ignored);
    channel.ShutdownSend();
    LingerForUnreadBody(channel, linger);
}

namespace {

// Answers the request whose header `parser` holds; false when the
// connection is to end after it.
bool ServeRequest(Channel& channel, beast::flat_buffer& buffer, RequestParser& parser,
                  const std::string& client, const Service& service) {
    const auto& header = parser.get();
    Request request = MakeRequest(header, client);
    const unsigned version = header.version();
    if (const auto problem = FramingProblem(header.base(), version)) {
        // The body's end is unknown: nothing after this header can be
        // trusted to start a request, so the connection ends here.
        Response refused;
        refused.status = *problem;
        ReportAnswer(service.observer, request, version, refused, 0, true);
        EndWithRefusal(channel, *problem, service.product);
        return false;
    }
    const bool expectsContinue =
        version >= 11 && util::AsciiLower(request.Header(http::Field::expect)) == "100-continue";
    RequestBody body(channel, buffer, parser, expectsContinue, &service.observer, client,
                     request.path);
    request.body = &body;
    request.nameBody = [&body](const std::string& name) { body.NameFile(name); };
    // A handler that may wait runs on a thread of its own, not the loop's.
    if (LoopSeat* seat = channel.Seat();
        seat && seat->InLoop() && service.router.PaceOf(request) == Router::Pace::kMayWait) {
        seat->Leave();
    }
    channel.SetReadTimeout(kTransferTimeout);
    platform::RateFloor floor(kMinimumRate, kRateWindow);
    channel.SetRateFloor(&floor);

    std::optional<SharedBodyBytes> sharedBytes;
    Response response = Answer(service.router, request, sharedBytes);
    const bool keepAlive = CarriesOn(header.keep_alive(), response, body);
    beast::error_code ec;
    const std::uint64_t sent =
        WriteAnswer(channel, response, sharedBytes ? &*sharedBytes : nullptr, version, keepAlive,
                    request.method == http::Verb::head, service, client, ec);
    ReportAnswer(service.observer, request, version, response, sent, !ec);
    channel.SetRateFloor(nullptr);

    if (ec || !keepAlive) {
        channel.ShutdownSend();
        if (!ec && !body.Finished()) {
            LingerForUnreadBody(channel, kLingerTime);
        }
        return false;
    }
    return true;
}

}  // namespace

Served ServeRequests(Channel& channel, beast::flat_buffer& buffer, const std::string& client,
                     const Service& service, const IdleMark& markIdle) {
    for (std::size_t answered = 0;; ++answered) {
        markIdle(buffer.size() == 0);
        // In a loop a connection gives the other connections their turn after
        // a few requests, also with the next one begun in its buffer (the loop
        // serves it again after the others).
        if (LoopSeat* seat = channel.Seat();
            seat && seat->InLoop() && answered >= kRequestsPerTurn) {
            return Served::kParked;
        }
        RequestParser parser;
        ConfigureParser(parser);
        switch (ReadRequestHeader(channel, buffer, parser, service.product, markIdle)) {
            case HeaderRead::kParked:
                return Served::kParked;
            case HeaderRead::kEnd:
                return Served::kEnded;
            case HeaderRead::kWhole:
                break;
        }
        if (!ServeRequest(channel, buffer, parser, client, service)) {
            return Served::kEnded;
        }
    }
}

void ServeRequests(Channel& channel, const std::string& client, const Service& service,
                   const IdleMark& markIdle) {
    beast::flat_buffer buffer = RequestBuffer();
    ServeRequests(channel, buffer, client, service, markIdle);
}

beast::flat_buffer RequestBuffer() {
    // The parser bounds a header and a body of known length bypasses the
    // buffer, but a chunked body's lines and trailer wait in it whole (Beast
    // 1.74 bounds neither): its limit bounds them, and the parser then fails
    // with buffer_overflow. Room for a header past the limit and a read.
    return beast::flat_buffer(kHeaderLimit + 2 * kReadBlock);
}

void ServeConnection(tcp::socket connection, std::string client, const Service& service,
                     ConnectionTable& table, ConnectionTable::Handle handle) {
    // Declared first, so the place is freed before the socket closes.
    TablePlace place(table, handle);
    beast::error_code ignored;
    connection.set_option(tcp::no_delay(true), ignored);
    SocketChannel channel(connection, kTransferTimeout);
    ServeRequests(channel, client, service, [&place](bool idle) { place.SetIdle(idle); });
}

}  // namespace http
