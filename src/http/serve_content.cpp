#include "http/serve_content.hpp"

#include <algorithm>
#include <ctime>
#include <optional>

#include "http/byte_range.hpp"
#include "http/http_date.hpp"
#include "http/preconditions.hpp"
#include "platform/clock.hpp"

namespace http {

namespace {

// The entity tag of a file: its modification time and size, so any change
// that the system notices gives a new tag.
std::string EntityTag(std::int64_t mtimeNs, std::uint64_t size) {
    // In hex digits made by hand: snprintf is costly beside the rest of a
    // small file's answer.
    const auto appendHex = [](std::string& out, std::uint64_t value) {
        char digits[16];
        std::size_t count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count > 0) {
            out += digits[--count];
        }
    };
    std::string tag = "\"";
    appendHex(tag, static_cast<std::uint64_t>(mtimeNs));
    tag += '-';
    appendHex(tag, size);
    tag += '"';
    return tag;
}

std::optional<std::string> HeaderIfSent(const Request& request, Field field) {
    if (!request.HasHeader(field)) {
        return std::nullopt;
    }
    return request.Header(field);
}

ConditionalHeaders ConditionsOf(const Request& request) {
    return {HeaderIfSent(request, Field::if_match), HeaderIfSent(request, Field::if_none_match),
            HeaderIfSent(request, Field::if_modified_since),
            HeaderIfSent(request, Field::if_unmodified_since),
            HeaderIfSent(request, Field::if_range)};
}

// The headers every answer about the file carries. A 304 carries the
// validators and Cache-Control a 200 would, and no representation metadata
// beyond them (RFC 9110 section 15.4.5): no Content-Type.
void SetFileHeaders(Response& response, const ContentFacts& facts, const Validators& validators,
                    bool notModified) {
    if (!notModified) {
        response.Set("Content-Type", facts.contentType);
    }
    if (!facts.disposition.empty()) {
        response.Set("Content-Disposition", facts.disposition);
    }
    // Most answers are for a file served a moment ago: one thread's last
    // date is kept (HttpDateCache).
    thread_local HttpDateCache lastModified;
    response.Set("Last-Modified", HttpDate(validators.lastModified, lastModified));
    response.Set("ETag", validators.entityTag);
    response.Set("Cache-Control", "no-cache");
    response.Set("Accept-Ranges", "bytes");
}

// The body: the whole file, or the one range asked for (206), or 416.
Response WithBody(Response response, FileBody body, std::uint64_t size, const ContentFacts& facts,
                  const Request& request, const Validators& validators) {
    RangeRequest range;
    if (request.HasHeader(Field::range) &&
        RangeStillValid(HeaderIfSent(request, Field::if_range), validators)) {
        range = ParseRange(request.Header(Field::range), size);
    }
    if (range.kind == RangeRequest::Kind::kUnsatisfiable) {
        // RFC 9110 section 15.5.17: 416 names the current length.
        Response refused = ErrorResponse(Status::range_not_satisfiable);
        refused.Set("Content-Range", "bytes */" + std::to_string(size));
        refused.Set("Accept-Ranges", "bytes");
        return refused;
    }
    body.length = size;
    if (range.kind == RangeRequest::Kind::kRange) {
        response.status = Status::partial_content;
        body.offset = range.first;
        body.length = range.last - range.first + 1;
        response.Set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
    }
    body.name = facts.name;
    response.file = std::move(body);
    return response;
}

// The answer with `body` (its bytes, `size` of them, last modified at
// `mtimeNs`), or without it where the request's conditions say so.
Response Serve(const Request& request, FileBody body, std::uint64_t size, std::int64_t mtimeNs,
               const ContentFacts& facts) {
    // RFC 9110 section 8.8.2.1: a modification time in the future (a clock
    // set wrong where the file was made) is sent as the answer's Date; one
    // before the earliest date written is sent as that date.
    const Validators validators{EntityTag(mtimeNs, size),
                                std::clamp(SecondsOf(mtimeNs), kEarliestHttpDate,
                                           std::max(kEarliestHttpDate, platform::SecondsNow()))};
    Response response;
    const bool safe = request.method == Verb::get || request.method == Verb::head;
    switch (EvaluatePreconditions(ConditionsOf(request), validators, safe)) {
        case Precondition::kNotModified:
            response.status = Status::not_modified;
            SetFileHeaders(response, facts, validators, true);
            return response;
        case Precondition::kFailed:
            return ErrorResponse(Status::precondition_failed);
        case Precondition::kProceed:
            break;
    }
    SetFileHeaders(response, facts, validators, false);
    return WithBody(std::move(response), std::move(body), size, facts, request, validators);
}

}  // namespace

Response ServeContent(const Request& request, platform::InputFile file, const ContentFacts& facts) {
    const std::uint64_t size = file.Size();
    const std::int64_t mtimeNs = file.ModifiedNs();
    FileBody body;
    body.file = std::move(file);
    return Serve(request, std::move(body), size, mtimeNs, facts);
}

}  // namespace http
