// A request body from a string, handed out in pieces of `piece` bytes; with
// `cut`, the client goes away instead of ending it.
#pragma once

#include <algorithm>
#include <string>

#include "http/http_types.hpp"

namespace testing_support {

class StringBody : public http::BodyReader {
  public:
    StringBody(std::string data, std::size_t piece, bool cut = false)
        : data_(std::move(data)), piece_(piece), cut_(cut) {}
    std::size_t Read(char* out, std::size_t n) override {
        const std::size_t take = std::min({n, piece_, data_.size() - pos_});
        if (take == 0 && cut_) {
            throw http::BodyError("cut");
        }
        data_.copy(out, take, pos_);
        pos_ += take;
        return take;
    }

  private:
    std::string data_;
    std::size_t piece_;
    bool cut_;
    std::size_t pos_ = 0;
};

}  // namespace testing_support
