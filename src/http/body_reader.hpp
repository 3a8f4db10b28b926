// The request body as the handlers read it: straight from the channel for a
// body of known length, through Beast's parser for a chunked one.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/channel.hpp"
#include "http/http_types.hpp"
#include "http/observer.hpp"

namespace http {

using RequestParser = beast::http::request_parser<beast::http::buffer_body>;

class RequestBody : public BodyReader {
  public:
    // A large body is reported to `observer` (when given) as an upload from
    // `client`, named after `target` until the handler names the file; both
    // texts outlive the body.
    RequestBody(Channel& channel, boost::beast::flat_buffer& buffer, RequestParser& parser,
                bool expectsContinue, Observer* observer = nullptr, std::string_view client = {},
                std::string_view target = {});

    std::size_t Read(char* out, std::size_t n) override;
    // Names the file the body carries (Request::nameBody).
    void NameFile(const std::string& name);

    bool Finished() const { return chunked_ ? parser_.is_done() : remaining_ == 0; }
    // Whether the client was asked for the body and may still send it.
    bool ContinuePending() const { return continuePending_; }
    // Whether what is left is small enough to skip and keep the connection.
    bool Skippable() const;
    // Reads and drops the rest of the body. Throws BodyError.
    void SkipRest();

  private:
    void SendContinue();
    std::size_t ReadKnownLength(char* out, std::size_t n);
    std::size_t ReadChunked(char* out, std::size_t n);
    void CountRead(std::size_t n);

    Channel& channel_;
    boost::beast::flat_buffer& buffer_;
    RequestParser& parser_;
    bool continuePending_;
    bool chunked_ = false;
    std::uint64_t remaining_ = 0;
    std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> chunkHeader_;
    std::uint64_t extensionBytes_ = 0;
    Observer* observer_;
    std::string_view client_;
    std::string_view target_;
    std::string fileName_;
    std::unique_ptr<TransferScope> transfer_;
};

}  // namespace http
