#include "web/form.hpp"

#include "util/text.hpp"
#include "web/multipart.hpp"

namespace web {

std::optional<std::string> UrlEncodedField(std::string_view body, std::string_view name) {
    for (const std::string_view pair : util::Pieces(body, '&')) {
        const std::size_t eq = pair.find('=');
        if (!pair.empty() && util::PercentDecode(pair.substr(0, eq), true) == name) {
            return eq == std::string_view::npos ? std::string()
                                                : util::PercentDecode(pair.substr(eq + 1), true);
        }
    }
    return std::nullopt;
}

namespace {

class FieldCollector : public MultipartSink {
  public:
    explicit FieldCollector(std::string_view name) : name_(name) {}
    void OnPartBegin(const PartHeader& header) override {
        collecting_ = !value_ && header.name == name_ && !header.filename;
        if (collecting_) {
            current_.clear();
        }
    }
    void OnPartData(const char* data, std::size_t size) override {
        if (collecting_) {
            current_.append(data, size);
        }
    }
    void OnPartEnd() override {
        if (collecting_) {
            value_ = std::move(current_);
            collecting_ = false;
        }
    }
    std::optional<std::string> value_;

  private:
    std::string name_;
    std::string current_;
    bool collecting_ = false;
};

}  // namespace

std::optional<std::string> MultipartField(std::string_view body, std::string_view boundary,
                                          std::string_view name) {
    FieldCollector collector(name);
    MultipartParser parser(boundary, collector);
    parser.Feed(body.data(), body.size());
    parser.Finish();
    return collector.value_;
}

}  // namespace web
