#include "web/byte_range.hpp"

#include <optional>

namespace web {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits only; nullopt when empty, not a number or beyond 64 bits.
std::optional<std::uint64_t> Number(std::string_view digits) {
    if (digits.empty() || digits.size() > 19) {
        return digits.size() > 19 &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos
                   ? std::optional<std::uint64_t>(UINT64_MAX)
                   : std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
    RangeRequest whole;
    header = Trim(header);
    const std::string_view unit = "bytes=";
    if (header.size() < unit.size()) {
        return whole;
    }
    for (std::size_t i = 0; i < unit.size(); ++i) {
        char c = header[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != unit[i]) {
            return whole;
        }
    }
    const std::string_view spec = Trim(header.substr(unit.size()));
    RangeRequest unsatisfiable;
    unsatisfiable.kind = RangeRequest::Kind::kUnsatisfiable;
    if (spec.find(',') != std::string_view::npos) {
        return unsatisfiable;
    }
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
        return whole;
    }
    const std::string_view left = Trim(spec.substr(0, dash));
    const std::string_view right = Trim(spec.substr(dash + 1));
    RangeRequest range;
    range.kind = RangeRequest::Kind::kRange;
    if (left.empty()) {
        // "-N": the last N bytes.
        const auto suffix = Number(right);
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
    const auto first = Number(left);
    if (!first) {
        return whole;
    }
    std::uint64_t last = UINT64_MAX;
    if (!right.empty()) {
        const auto parsed = Number(right);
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

}  // namespace web
