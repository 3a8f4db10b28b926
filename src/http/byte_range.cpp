#include "http/byte_range.hpp"

#include <optional>
#include <vector>

#include "util/text.hpp"

namespace http {

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
    RangeRequest whole;
    header = util::TrimBlanks(header);
    const std::string_view unit = "bytes=";
    // RFC 9110 section 14.1: the unit name is case-insensitive.
    if (util::AsciiLower(header.substr(0, unit.size())) != unit) {
        return whole;
    }
    RangeRequest unsatisfiable;
    unsatisfiable.kind = RangeRequest::Kind::kUnsatisfiable;
    // RFC 9110 section 5.6.1: empty elements of the list ("0-1,") are
    // allowed and mean nothing; several ranges are not served.
    const std::vector<std::string_view> listedRanges = util::ListItems(header.substr(unit.size()));
    if (listedRanges.size() > 1) {
        return unsatisfiable;
    }
    if (listedRanges.empty()) {
        return whole;
    }
    const std::string_view item = listedRanges.front();
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
        return whole;
    }
    const std::string_view left = util::TrimBlanks(item.substr(0, dash));
    const std::string_view right = util::TrimBlanks(item.substr(dash + 1));
    RangeRequest range;
    range.kind = RangeRequest::Kind::kRange;
    if (left.empty()) {
        // "-N": the last N bytes.
        const auto suffix = util::DecimalNumber(right);
        if (!suffix) {
            return whole;
        }
        if (*suffix == 0 || size == 0) {
            return unsatisfiable;
        }
        range.first = *suffix >= size ? 0 : size - *suffix;
        range.last = size - 1;
        return range;
    }
    const auto first = util::DecimalNumber(left);
    if (!first) {
        return whole;
    }
    std::uint64_t last = UINT64_MAX;
    if (!right.empty()) {
        const auto parsed = util::DecimalNumber(right);
        if (!parsed || *parsed < *first) {
            return whole;
        }
        last = *parsed;
    }
    if (*first >= size) {
        return unsatisfiable;
    }
    range.first = *first;
    range.last = last >= size ? size - 1 : last;
    return range;
}

}  // namespace http
