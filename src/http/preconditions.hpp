// Conditional requests (RFC 9110 section 13): what the validators of a
// request say about the representation we hold.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace http {

// The conditional headers of a request, each absent when not sent.
struct ConditionalHeaders {
    std::optional<std::string> ifMatch = std::nullopt;
    std::optional<std::string> ifNoneMatch = std::nullopt;
    std::optional<std::string> ifModifiedSince = std::nullopt;
    std::optional<std::string> ifUnmodifiedSince = std::nullopt;
    std::optional<std::string> ifRange = std::nullopt;
};

// The validators of the representation: its strong entity tag (quoted) and
// its modification time.
struct Validators {
    std::string entityTag;
    std::time_t lastModified = 0;
};

enum class Precondition {
    kProceed,      // answer as if there were no conditions
    kNotModified,  // 304
    kFailed,       // 412
};

// Evaluates the conditions in the order of RFC 9110 section 13.2.2, for a
// GET or HEAD when `safeMethod`.
Precondition EvaluatePreconditions(const ConditionalHeaders& headers, const Validators& current,
                                   bool safeMethod);

// Whether a Range header may be honoured under If-Range (RFC 9110 section
// 13.1.5): true without If-Range, else only when it names `current` exactly.
bool RangeStillValid(const std::optional<std::string>& ifRange, const Validators& current);

}  // namespace http
