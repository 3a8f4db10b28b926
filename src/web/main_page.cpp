#include "web/main_page.hpp"

#include <memory>

#include "platform/platform.hpp"
#include "util/text.hpp"
#include "web/file_list.hpp"
#include "web/multipart.hpp"

namespace web {

namespace {

using http_server::Request;
using http_server::Response;

constexpr std::size_t kUploadBuffer = 1 << 20;

const char* const kNoFilePart = "<h2>{\"No file part\": \"无文件...\"}</h2>";
const char* const kNoSelectedFile = "<h2>{\"No selected file\": \"没有选择文件...\"}</h2>";

// Thrown when the upload cannot be written to the save folder.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Receives the parts of an upload and writes the first file of the field
// "file" to a temporary file, which replaces the target only once whole.
class UploadSink : public MultipartSink {
  public:
    enum class Outcome { kNoFile, kNotSelected, kReceiving, kStored };

    explicit UploadSink(const std::string& folder) : folder_(folder) {}

    void OnPartBegin(const PartHeader& header) override {
        receiving_ = false;
        if (outcome_ != Outcome::kNoFile || header.name != "file" || !header.filename) {
            return;
        }
        storedName_ = StoredName(*header.filename);
        if (storedName_.empty()) {
            outcome_ = Outcome::kNotSelected;
            return;
        }
        std::error_code ec;
        file_ = std::make_unique<platform::OutputFile>();
        file_->CreateUnique(folder_, UTILS::kUploadTempPrefix, ec);
        if (ec) {
            throw StoreError("cannot create upload file: " + ec.message());
        }
        outcome_ = Outcome::kReceiving;
        receiving_ = true;
    }

    void OnPartData(const char* data, std::size_t size) override {
        if (!receiving_) {
            return;
        }
        std::error_code ec;
        file_->Write(data, size, ec);
        if (ec) {
            throw StoreError("cannot write upload: " + ec.message());
        }
    }

    void OnPartEnd() override {
        if (!receiving_) {
            return;
        }
        receiving_ = false;
        std::string target = folder_;
        target += platform::kSeparator;
        target += storedName_;
        std::error_code ec;
        file_->CommitAs(target, ec);
        if (ec) {
            throw StoreError("cannot store upload: " + ec.message());
        }
        outcome_ = Outcome::kStored;
    }

    Outcome outcome() const { return outcome_; }
    const std::string& storedName() const { return storedName_; }

  private:
    const std::string& folder_;
    Outcome outcome_ = Outcome::kNoFile;
    bool receiving_ = false;
    std::string storedName_;
    std::unique_ptr<platform::OutputFile> file_;
};

Response Fragment(const char* html) {
    return Response::Html(html);
}

}  // namespace

std::string StoredName(const std::string& clientName) {
    const std::size_t cut = clientName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? clientName : clientName.substr(cut + 1);
    if (!platform::IsPlainEntryName(name)) {
        return {};
    }
    return name;
}

PairList FileLinks(const std::vector<UTILS::ListedFile>& files) {
    PairList links;
    links.reserve(files.size());
    // The walk joins folder parts with "/" itself; a backslash left in a
    // path is part of a name (Linux allows it) and is encoded like any other.
    for (const UTILS::ListedFile& file : files) {
        const std::string& r = file.relativePath;
        links.emplace_back("/files/" + text::PercentEncode(r, true), "/" + r);
    }
    return links;
}

Response Index(Request& request, const Folders& folders, PageTemplates& templates,
               const http_server::Router& router) {
    TemplateValues values;
    if (request.method == http_server::http::verb::post) {
        const auto boundary =
            MultipartBoundary(request.Header(http_server::http::field::content_type));
        if (!boundary) {
            return Fragment(kNoFilePart);
        }
        UploadSink sink(folders.staticDirectory);
        MultipartParser parser(*boundary, sink);
        std::unique_ptr<char[]> buffer(new char[kUploadBuffer]);
        try {
            for (;;) {
                const std::size_t got = request.body->Read(buffer.get(), kUploadBuffer);
                if (got == 0) {
                    if (sink.outcome() == UploadSink::Outcome::kNoFile && !parser.Done()) {
                        parser.Finish();
                    }
                    break;
                }
                parser.Feed(buffer.get(), got);
                // Once the file is decided, the rest of the body is not needed.
                if (sink.outcome() == UploadSink::Outcome::kStored ||
                    sink.outcome() == UploadSink::Outcome::kNotSelected) {
                    break;
                }
            }
        } catch (const MultipartError&) {
            Response bad = http_server::ErrorResponse(http_server::http::status::bad_request);
            bad.close = true;
            return bad;
        }
        switch (sink.outcome()) {
            case UploadSink::Outcome::kNoFile:
                return Fragment(kNoFilePart);
            case UploadSink::Outcome::kNotSelected:
                return Fragment(kNoSelectedFile);
            case UploadSink::Outcome::kReceiving: {
                // The body ended inside the file part: nothing is stored.
                Response bad = http_server::ErrorResponse(http_server::http::status::bad_request);
                bad.close = true;
                return bad;
            }
            case UploadSink::Outcome::kStored:
                break;
        }
        values.text["imageName"] = sink.storedName();
        values.text["imageURL"] = router.UrlFor("Upload", sink.storedName());
    }

    values.lists["products"] =
        FileLinks(UTILS::RecursiveGetFiles(folders.sharingDirectory, folders.staticDirectory));
    return Response::Html(templates.Render("index.html", values));
}

}  // namespace web
