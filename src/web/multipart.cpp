#include "web/multipart.hpp"

#include <algorithm>
#include <cstring>

#include "util/text.hpp"

namespace web {

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxParts = 10000;

}  // namespace

std::optional<std::string> HeaderParameter(std::string_view value, std::string_view key) {
    const std::string wanted = util::AsciiLower(key);
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;  // past ';'
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        const std::size_t eq = value.find_first_of("=;", pos);
        if (eq == std::string_view::npos || value[eq] == ';') {
            pos = eq;
            continue;
        }
        const std::string name = util::AsciiLower(util::TrimBlanks(value.substr(pos, eq - pos)));
        std::size_t cursor = eq + 1;
        while (cursor < value.size() && (value[cursor] == ' ' || value[cursor] == '\t'))
            ++cursor;
        std::string parsed;
        if (cursor < value.size() && value[cursor] == '"') {
            ++cursor;
            bool closed = false;
            while (cursor < value.size()) {
                const char c = value[cursor];
                // Only \" and \\ are escapes: Windows paths keep their backslashes.
                if (c == '\\' && cursor + 1 < value.size() &&
                    (value[cursor + 1] == '"' || value[cursor + 1] == '\\')) {
                    parsed += value[cursor + 1];
                    cursor += 2;
                    continue;
                }
                if (c == '"') {
                    closed = true;
                    ++cursor;
                    break;
                }
                parsed += c;
                ++cursor;
            }
            if (!closed) {
                return std::nullopt;
            }
            pos = value.find(';', cursor);
        } else {
            const std::size_t end = value.find(';', cursor);
            parsed = std::string(util::TrimBlanks(value.substr(
                cursor, end == std::string_view::npos ? std::string_view::npos : end - cursor)));
            pos = end;
        }
        if (name == wanted) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
    const std::string type =
        util::AsciiLower(util::TrimBlanks(contentType.substr(0, contentType.find(';'))));
    if (type != "multipart/form-data") {
        return std::nullopt;
    }
    auto boundary = HeaderParameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200) {
        return std::nullopt;
    }
    return boundary;
}

MultipartParser::MultipartParser(std::string_view boundary, MultipartSink& sink)
    : delimiter_("\r\n--" + std::string(boundary)),
      searcher_(delimiter_.cbegin(), delimiter_.cend()),
      sink_(sink),
      // The first delimiter may open the body without the line end before it.
      pending_("\r\n") {}

void MultipartParser::Emit(const char* data, std::size_t size) {
    if (state_ == State::kBody && size > 0) {
        sink_.OnPartData(data, size);
    }
}

std::size_t MultipartParser::PartialDelimiterAtEnd(const char* data, std::size_t size) const {
    for (std::size_t k = std::min(size, delimiter_.size() - 1); k > 0; --k) {
        if (std::memcmp(data + size - k, delimiter_.data(), k) == 0) {
            return k;
        }
    }
    return 0;
}

// Passes on content up to the next delimiter. Returns true when a whole
// delimiter was consumed; `used` tells how much of `data` was taken.
bool MultipartParser::Scan(const char* data, std::size_t size, std::size_t& used) {
    // `pending_` carries the tail of the previous piece that could be the
    // start of a delimiter ("\r\n--" and part of the boundary). It is held
    // back, not emitted, until this piece shows whether the delimiter goes on:
    // then it is consumed with it, otherwise it was content after all.
    if (!pending_.empty()) {
        std::string scratch = pending_;
        scratch.append(data, std::min(size, delimiter_.size()));
        const std::size_t at = scratch.find(delimiter_);
        if (at != std::string::npos && at < pending_.size()) {
            Emit(scratch.data(), at);
            used = at + delimiter_.size() - pending_.size();
            pending_.clear();
            return true;
        }
        if (size < delimiter_.size()) {
            const std::size_t keep = PartialDelimiterAtEnd(scratch.data(), scratch.size());
            Emit(scratch.data(), scratch.size() - keep);
            pending_ = scratch.substr(scratch.size() - keep);
            used = size;
            return false;
        }
        const std::string held = std::move(pending_);
        pending_.clear();
        Emit(held.data(), held.size());
    }
    const std::string_view view(data, size);
    const auto found = std::search(view.begin(), view.end(), searcher_);
    if (found != view.end()) {
        const auto at = static_cast<std::size_t>(found - view.begin());
        Emit(data, at);
        used = at + delimiter_.size();
        return true;
    }
    const std::size_t keep = PartialDelimiterAtEnd(data, size);
    Emit(data, size - keep);
    pending_.assign(data + size - keep, keep);
    used = size;
    return false;
}

void MultipartParser::HeaderByte(char c) {
    headers_ += c;
    if (headers_.size() > kMaxHeaderBytes) {
        throw MultipartError("part header too large");
    }
    const bool emptySection = headers_ == "\r\n";
    if (!emptySection &&
        (headers_.size() < 4 || headers_.compare(headers_.size() - 4, 4, "\r\n\r\n") != 0)) {
        return;
    }
    if (++parts_ > kMaxParts) {
        throw MultipartError("too many parts");
    }
    PartHeader header;
    bool hasDisposition = false;
    std::size_t lineStart = 0;
    while (lineStart < headers_.size()) {
        const std::size_t lineEnd = headers_.find("\r\n", lineStart);
        const std::string_view line(headers_.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) {
            continue;
        }
        const std::string field = util::AsciiLower(util::TrimBlanks(line.substr(0, colon)));
        const std::string_view value = util::TrimBlanks(line.substr(colon + 1));
        if (field == "content-disposition") {
            hasDisposition = true;
            header.name = HeaderParameter(value, "name").value_or("");
            header.filename = HeaderParameter(value, "filename");
            if (auto extended = HeaderParameter(value, "filename*")) {
                const std::size_t quote = extended->find("''");
                if (quote != std::string::npos &&
                    util::AsciiLower(extended->substr(0, quote)) == "utf-8") {
                    header.filename = util::PercentDecode(extended->substr(quote + 2));
                }
            }
        } else if (field == "content-type") {
            header.contentType = std::string(value);
        }
    }
    if (!hasDisposition) {
        throw MultipartError("part without Content-Disposition");
    }
    headers_.clear();
    state_ = State::kBody;
    sink_.OnPartBegin(header);
}

void MultipartParser::Feed(const char* data, std::size_t size) {
    while (size > 0) {
        switch (state_) {
            case State::kPreamble:
            case State::kBody: {
                std::size_t used = 0;
                const bool delimiter = Scan(data, size, used);
                data += used;
                size -= used;
                if (delimiter) {
                    if (state_ == State::kBody) {
                        sink_.OnPartEnd();
                    }
                    state_ = State::kAfterDelimiter;
                    after_ = After::kStart;
                }
                break;
            }
            case State::kAfterDelimiter: {
                const char c = *data++;
                --size;
                if (after_ == After::kStart && c == '-') {
                    after_ = After::kDash;
                } else if (after_ == After::kDash) {
                    if (c != '-') {
                        throw MultipartError("bad closing delimiter");
                    }
                    state_ = State::kEpilogue;
                } else if ((after_ == After::kStart || after_ == After::kSpace) &&
                           (c == ' ' || c == '\t')) {
                    after_ = After::kSpace;
                } else if (after_ != After::kCr && after_ != After::kDash && c == '\r') {
                    after_ = After::kCr;
                } else if (after_ == After::kCr && c == '\n') {
                    state_ = State::kHeaders;
                    headers_.clear();
                } else {
                    throw MultipartError("bad delimiter line");
                }
                break;
            }
            case State::kHeaders:
                HeaderByte(*data++);
                --size;
                break;
            case State::kEpilogue:
                return;
        }
    }
}

void MultipartParser::Finish() const {
    if (state_ != State::kEpilogue) {
        throw MultipartError("body ended before the closing delimiter");
    }
}

}  // namespace web
