#include "web/main_page.hpp"

#include <condition_variable>
#include <mutex>

#include "http/compression.hpp"
#include "util/text.hpp"
#include "web/file_list.hpp"
#include "web/multipart.hpp"
#include "web/upload.hpp"

namespace web {

namespace {

using http::Request;
using http::Response;

const char* const kNoFilePart = "<h2>{\"No file part\": \"无文件...\"}</h2>";
const char* const kNoSelectedFile = "<h2>{\"No selected file\": \"没有选择文件...\"}</h2>";

Response BadRequest() {
    Response bad = http::ErrorResponse(http::Status::bad_request);
    bad.close = true;
    return bad;
}

Response PageAnswer(std::string page, const Request& request) {
    Response answer = Response::Html(std::move(page));
    answer.Set("Vary", "Accept-Encoding");
    if (http::AcceptsGzip(request.Header(http::Field::accept_encoding))) {
        answer.body = http::Gzip(answer.body);
        answer.Set("Content-Encoding", "gzip");
    }
    return answer;
}

// Pages are built by at most this many requests at a time; the others wait
// their turn. A build of a 100,000-file page holds tens of MiB for a moment
// and already keeps several threads busy walking, so a crowd of clients
// asking at once is served as fast and the peak of memory stays bounded.
constexpr int kConcurrentPageBuilds = 4;

class PageBuildTurn {
  public:
    PageBuildTurn() {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [] { return building_ < kConcurrentPageBuilds; });
        ++building_;
    }
    ~PageBuildTurn() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --building_;
        }
        free_.notify_one();
    }
    PageBuildTurn(const PageBuildTurn&) = delete;
    PageBuildTurn& operator=(const PageBuildTurn&) = delete;

  private:
    static inline std::mutex mutex_;
    static inline std::condition_variable free_;
    static inline int building_ = 0;
};

// The page over the shared folder, gzip-compressed for a client that
// accepts it: the list of a large folder shrinks to a tenth or less.
Response Page(const Folders& folders, PageTemplates& templates, TemplateValues& values,
              const Request& request) {
    const PageBuildTurn turn;
    values.lists["products"] = FileLinks(std::make_shared<const web::FileList>(
        web::RecursiveGetFiles(folders.sharingDirectory, folders.staticDirectory)));
    return PageAnswer(templates.Render("index.html", values), request);
}

}  // namespace

PairSource FileLinks(std::shared_ptr<const web::FileList> files) {
    const std::size_t count = files->size();
    // The walk joins folder parts with "/" itself; a backslash left in a
    // path is part of a name (Linux allows it) and is encoded like any other.
    return PairSource(count, [files = std::move(files)](std::size_t index, std::string& link,
                                                        std::string& shown) {
        const std::string_view relative = files->RelativePath(index);
        link.assign("/files/");
        util::AppendPercentEncoded(link, relative, true);
        shown.assign("/");
        shown += relative;
    });
}

Response Index(Request& request, const Folders& folders, PageTemplates& templates,
               const http::Router& router) {
    TemplateValues values;
    if (request.method == http::Verb::post) {
        const auto boundary = MultipartBoundary(request.Header(http::Field::content_type));
        if (!boundary) {
            return Response::Html(kNoFilePart);
        }
        UploadResult upload;
        try {
            upload = ReceiveUpload(*request.body, *boundary, folders.staticDirectory);
        } catch (const MultipartError&) {
            return BadRequest();
        }
        switch (upload.outcome) {
            case UploadResult::Outcome::kNoFile:
                return Response::Html(kNoFilePart);
            case UploadResult::Outcome::kNotSelected:
                return Response::Html(kNoSelectedFile);
            case UploadResult::Outcome::kCutShort:
                return BadRequest();
            case UploadResult::Outcome::kStored:
                break;
        }
        values.text["imageName"] = upload.storedName;
        values.text["imageURL"] = router.UrlFor("Upload", upload.storedName);
    }

    return Page(folders, templates, values, request);
}

}  // namespace web
