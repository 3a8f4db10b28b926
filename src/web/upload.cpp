#include "web/upload.hpp"

#include <algorithm>
#include <memory>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"
#include "web/multipart.hpp"

namespace web {

namespace {

const std::string& ProgramFile() {
    static const std::string* program = new std::string(platform::ProgramFile());
    return *program;
}

// Uploads are read in large pieces: fewer calls for a fast client.
constexpr std::size_t kUploadBuffer = 1 << 20;

using Outcome = UploadResult::Outcome;

// Receives the parts of an upload and writes the first file of the field
// "file" to a temporary file. Commit() moves it over the target, which the
// caller does only once the whole body has been read and found well-formed.
class UploadSink : public MultipartSink {
  public:
    UploadSink(const std::string& folder, const std::vector<std::string>& reserved)
        : folder_(folder), reserved_(reserved) {}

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
        if (util::HasFormatCharacter(storedName_)) {
            // "photo\u202egpj.exe" shows as "photoexe.jpg", "\u200bmessage.txt"
            // as the message log: a name that lies to the next visitor.
            outcome_ = Outcome::kMisleading;
            return;
        }
        if (IsReserved(storedName_)) {
            outcome_ = Outcome::kReserved;
            return;
        }
        std::error_code ec;
        file_ = std::make_unique<platform::OutputFile>();
        file_->CreateUnique(folder_, std::string(kUploadTempPrefix), ec);
        if (ec) {
            throw StoreError(ec, "无法在保存目录 " + folder_ + " 中创建上传的文件");
        }
        outcome_ = Outcome::kCutShort;
        receiving_ = true;
    }

    void OnPartData(const char* data, std::size_t size) override {
        if (!receiving_) {
            return;
        }
        std::error_code ec;
        file_->Write(data, size, ec);
        if (ec) {
            throw StoreError(ec, "无法写入上传的文件 " + storedName_);
        }
    }

    void OnPartEnd() override {
        if (receiving_) {
            receiving_ = false;
            partWhole_ = true;
        }
    }

    bool PartWhole() const { return partWhole_; }

    void Commit() {
        std::error_code ec;
        file_->CommitAs(platform::JoinPath(folder_, storedName_), ec);
        if (ec) {
            throw StoreError(ec,
                             "无法把上传的文件存为 " + platform::JoinPath(folder_, storedName_));
        }
        outcome_ = Outcome::kStored;
    }

    UploadResult Result() const { return {outcome_, storedName_}; }

  private:
    // The name is one of the program's files, as the file system compares
    // names (or names it by another name, a short 8.3 one say), lies in the
    // temporary files' namespace, or is one the program would load from its
    // own folder (a DLL beside the .exe) at its next start.
    bool IsReserved(const std::string& name) const {
        if (platform::SameEntryName(std::string_view(name).substr(0, kUploadTempPrefix.size()),
                                    kUploadTempPrefix)) {
            return true;
        }
        const std::string target = platform::JoinPath(folder_, name);
        auto isOwn = [&](const std::string& path) {
            const platform::PathParts own = platform::SplitPath(path);
            return platform::SameFile(target, path) ||
                   (platform::SameEntryName(name, own.name) &&
                    platform::SameFile(folder_, std::string(own.folder)));
        };
        if (std::any_of(reserved_.begin(), reserved_.end(), isOwn) || isOwn(ProgramFile())) {
            return true;
        }
        return platform::LoadedByTheProgram(name) &&
               platform::SameFile(folder_, std::string(platform::SplitPath(ProgramFile()).folder));
    }

    const std::string& folder_;
    const std::vector<std::string>& reserved_;
    Outcome outcome_ = Outcome::kNoFile;
    bool receiving_ = false;
    bool partWhole_ = false;
    std::string storedName_;
    std::unique_ptr<platform::OutputFile> file_;
};

}  // namespace

StoreError::StoreError(std::error_code code, const std::string& what)
    : std::runtime_error(what + ": " + platform::ErrorText(code)), code_(code) {}

bool IsUploadTempName(std::string_view name) {
    return name.substr(0, kUploadTempPrefix.size()) == kUploadTempPrefix;
}

std::string StoredName(const std::string& clientName) {
    const std::size_t cut = clientName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? clientName : clientName.substr(cut + 1);
    if (!platform::IsPlainEntryName(name)) {
        return {};
    }
    return name;
}

UploadResult ReceiveUpload(const http::Request& request, const std::string& boundary,
                           const std::string& folder, const std::vector<std::string>& reserved) {
    http::BodyReader& body = *request.body;
    UploadSink sink(folder, reserved);
    MultipartParser parser(boundary, sink);
    std::unique_ptr<char[]> buffer(new char[kUploadBuffer]);
    bool named = false;
    while (const std::size_t got = body.Read(buffer.get(), kUploadBuffer)) {
        parser.Feed(buffer.get(), got);
        if (!named && !sink.Result().storedName.empty()) {
            request.nameBody(sink.Result().storedName);
            named = true;
        }
        // A refused name stores nothing: the rest of the body is not needed.
        if (sink.Result().outcome == Outcome::kNotSelected ||
            sink.Result().outcome == Outcome::kReserved ||
            sink.Result().outcome == Outcome::kMisleading) {
            return sink.Result();
        }
    }
    // The file replaces its namesake only when the whole body was well-formed:
    // a 400 answer must leave the save folder as it was.
    if (!parser.Done()) {
        parser.Finish();
    }
    if (sink.PartWhole()) {
        sink.Commit();
    }
    return sink.Result();
}

void RemoveAbandonedUploads(const std::string& folder) {
    platform::SweepAbandoned(folder, kUploadTempPrefix);
}

}  // namespace web
