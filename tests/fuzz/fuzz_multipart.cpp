// The multipart parser: the same body cut into pieces at other places gives
// the same parts, the same content and the same verdict.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/multipart.hpp"

namespace {

struct Collected {
    std::vector<std::string> events;
    void Add(std::string event) { events.push_back(std::move(event)); }
};

class Sink : public web::MultipartSink {
  public:
    explicit Sink(Collected& out) : out_(out) {}
    void OnPartBegin(const web::PartHeader& h) override {
        out_.Add("begin:" + h.name + ":" + (h.filename ? "f=" + *h.filename : "-"));
        out_.Add("");
    }
    void OnPartData(const char* data, std::size_t size) override {
        out_.events.back().append(data, size);
    }
    void OnPartEnd() override { out_.Add("end"); }

  private:
    Collected& out_;
};

std::string Run(const std::string& body, const std::vector<std::size_t>& cuts, Collected& out) {
    Sink sink(out);
    web::MultipartParser parser("BoUnDaRy", sink);
    try {
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            parser.Feed(body.data() + at, cut - at);
            at = cut;
        }
        parser.Feed(body.data() + at, body.size() - at);
        parser.Finish();
        return "ok";
    } catch (const web::MultipartError&) {
        return "error";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    Collected whole;
    const std::string verdict = Run(body, {}, whole);
    // Cut points derived from the first two bytes, plus byte-at-a-time for small bodies.
    std::vector<std::size_t> cuts;
    for (std::size_t at = data[0] % 7 + 1; at < body.size(); at += data[1] % 61 + 1) {
        cuts.push_back(at);
    }
    Collected split;
    if (Run(body, cuts, split) != verdict)
        std::abort();
    if (verdict == "ok" && split.events != whole.events)
        std::abort();
    if (body.size() < 200) {
        std::vector<std::size_t> every;
        for (std::size_t at = 1; at < body.size(); ++at)
            every.push_back(at);
        Collected bytes;
        if (Run(body, every, bytes) != verdict)
            std::abort();
        if (verdict == "ok" && bytes.events != whole.events)
            std::abort();
    }
    return 0;
}
