// A streaming multipart/form-data parser: bytes are pushed in as they
// arrive, in pieces of any size, and each part's content is handed on
// without being collected.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

class MultipartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PartHeader {
    std::string name;
    // Present (possibly empty) only when the part carries a file name.
    std::optional<std::string> filename;
    std::string contentType;
};

class MultipartSink {
  public:
    virtual ~MultipartSink() = default;
    virtual void OnPartBegin(const PartHeader& header) = 0;
    virtual void OnPartData(const char* data, std::size_t size) = 0;
    // The part's content has arrived whole.
    virtual void OnPartEnd() = 0;
};

class MultipartParser {
  public:
    MultipartParser(std::string_view boundary, MultipartSink& sink);

    // Throws MultipartError on a malformed body.
    void Feed(const char* data, std::size_t size);
    // True once the closing delimiter has been seen.
    bool Done() const { return state_ == State::kEpilogue; }
    // Call at the end of the body; throws MultipartError if it was cut short.
    void Finish() const;

  private:
    enum class State { kPreamble, kAfterDelimiter, kHeaders, kBody, kEpilogue };
    enum class After { kStart, kDash, kSpace, kCr };

    bool Scan(const char* data, std::size_t size, std::size_t& used);
    std::size_t PartialDelimiterAtEnd(const char* data, std::size_t size) const;
    void Emit(const char* data, std::size_t size);
    void HeaderByte(char c);

    std::string delimiter_;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
    MultipartSink& sink_;
    State state_ = State::kPreamble;
    After after_ = After::kStart;
    std::string pending_;
    std::string headers_;
    std::size_t parts_ = 0;
};

// The boundary parameter of a multipart/form-data content type; nullopt
// when the type is another or the boundary is missing or invalid.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// Reads the parameters of a header value such as Content-Disposition: the
// value of `key` (case-insensitive), unquoted; nullopt when absent.
std::optional<std::string> HeaderParameter(std::string_view value, std::string_view key);

}  // namespace web
