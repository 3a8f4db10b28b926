#include "http/preconditions.hpp"

#include <string_view>

#include "http/http_date.hpp"
#include "util/text.hpp"

namespace http {

namespace {

enum class Comparison { kStrong, kWeak };

// Whether a list of entity tags ("*" or tags separated by commas) names
// `tag`. RFC 9110 section 8.8.3.2: a strong comparison never matches a
// weak tag; a weak one ignores the W/ prefix on both sides.
bool ListNames(std::string_view list, const std::string& tag, Comparison comparison) {
    for (std::string_view item : util::ListItems(list)) {
        if (item == "*") {
            return true;
        }
        if (item.substr(0, 2) == "W/") {
            if (comparison == Comparison::kStrong) {
                continue;
            }
            item.remove_prefix(2);
        }
        if (item == tag) {
            return true;
        }
    }
    return false;
}

// A header date, or nothing when it is no valid HTTP-date: RFC 9110
// sections 13.1.3 and 13.1.4 say such a header is ignored.
std::optional<std::time_t> ParsedDateHeader(const std::optional<std::string>& header) {
    return header ? ParseHttpDate(*header) : std::nullopt;
}

}  // namespace

Precondition EvaluatePreconditions(const ConditionalHeaders& headers, const Validators& current,
                                   bool safeMethod) {
    // Steps 1 and 2: If-Match, or else If-Unmodified-Since.
    if (headers.ifMatch) {
        if (!ListNames(*headers.ifMatch, current.entityTag, Comparison::kStrong)) {
            return Precondition::kFailed;
        }
    } else if (const auto since = ParsedDateHeader(headers.ifUnmodifiedSince)) {
        if (current.lastModified > *since) {
            return Precondition::kFailed;
        }
    }
    // Steps 3 and 4: If-None-Match, or else If-Modified-Since (GET and HEAD only).
    if (headers.ifNoneMatch) {
        if (ListNames(*headers.ifNoneMatch, current.entityTag, Comparison::kWeak)) {
            return safeMethod ? Precondition::kNotModified : Precondition::kFailed;
        }
    } else if (const auto since = ParsedDateHeader(headers.ifModifiedSince); since && safeMethod) {
        if (current.lastModified <= *since) {
            return Precondition::kNotModified;
        }
    }
    return Precondition::kProceed;
}

bool RangeStillValid(const std::optional<std::string>& ifRange, const Validators& current) {
    if (!ifRange) {
        return true;
    }
    const std::string_view condition = util::TrimBlanks(*ifRange);
    if (!condition.empty() && (condition.front() == '"' || condition.substr(0, 2) == "W/")) {
        // An entity tag, compared strongly: a weak one never matches.
        return condition == current.entityTag;
    }
    const auto date = ParseHttpDate(condition);
    return date && *date == current.lastModified;
}

}  // namespace http
