// What a request handler sees and gives back.
#pragma once

#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/vocabulary.hpp"
#include "platform/files.hpp"

namespace http {

class SharedBody;

// Thrown by BodyReader when the body cannot be read to its end: the client
// went away, stopped sending, or sent a malformed body.
class BodyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The request body, streamed as it arrives.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    // Reads up to `n` bytes; 0 once the body has ended. Throws BodyError.
    virtual std::size_t Read(char* buffer, std::size_t n) = 0;
};

struct Request {
    http::Verb method = http::Verb::get;
    std::string methodText;
    // The target as sent, and its path decoded from percent-encoding.
    std::string target;
    std::string path;
    std::string query;
    const http::Fields* headers = nullptr;
    std::string clientAddress;
    // The variable part of the matched route, decoded.
    std::string parameter;
    BodyReader* body = nullptr;
    // Says what the body carries (the file of an upload), once the handler
    // knows: its transfer is reported under that name from then on.
    std::function<void(const std::string& name)> nameBody = [](const std::string&) {};

    std::string Header(http::Field field) const {
        if (!headers) {
            return {};
        }
        auto it = headers->find(field);
        return it == headers->end() ? std::string() : std::string(it->value());
    }
    bool HasHeader(http::Field field) const { return headers && headers->count(field) > 0; }
};

// A part of a file sent as the answer's body.
struct FileBody {
    platform::InputFile file;
    // The file's name, which its transfer is reported under.
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Response {
    http::Status status = http::Status::ok;
    // The answer's own header lines, "Name: value\r\n" each, in the order
    // set: one block for all of them.
    std::string fields;
    std::string body;
    // Instead of `body`: one that other answers send too (the main page of
    // one reading of the folders), plain or gzip-compressed as the request
    // accepts, with this answer's own text in place of some of its pieces.
    std::shared_ptr<const SharedBody> sharedBody;
    std::vector<std::pair<std::size_t, std::string>> ownPieces;
    std::optional<FileBody> file;
    // Ends the connection after this answer.
    bool close = false;
    // For a failure (a 500): what failed and the system's reason, which the
    // engine reports with the answer. Never sent to the client.
    std::string failure;
    // What the answer keeps until it has been sent (a share of a budget).
    std::shared_ptr<const void> holds;

    // Adds a header line; bytes that would end the line or the head early
    // (CR, LF, NUL) are left out.
    void Set(std::string_view name, std::string_view value);
    // The value of the first header line of that name (as set), if any.
    std::optional<std::string_view> FieldValue(std::string_view name) const;
    static Response Html(std::string html) {
        Response response;
        response.Set("Content-Type", "text/html; charset=utf-8");
        response.body = std::move(html);
        return response;
    }
};

using Handler = std::function<Response(Request&)>;

// The server's own answer for an error status: a fixed page that never
// repeats anything from the request.
Response ErrorResponse(http::Status status);

// The server's own answer after which the connection ends, whatever of the
// request's body is still unread: a refusal.
Response Refusal(http::Status status);
// The polite one: 503, the connection ended after it, and when the client
// may try again (RFC 9110 section 10.2.3).
Response Busy(std::chrono::seconds retryAfter);

// How long a client refused with 503 is asked to wait: a moment while the
// system is short of descriptors or memory, longer while a budget shared by
// many clients is full.
inline constexpr std::chrono::seconds kRetrySoon{1};
inline constexpr std::chrono::seconds kRetryLater{5};

}  // namespace http
