#include "web/main_page.hpp"

#include "http/compression.hpp"
#include "util/text.hpp"
#include "web/file_list.hpp"
#include "web/multipart.hpp"
#include "web/upload.hpp"

namespace web {

namespace {

using http_server::Request;
using http_server::Response;
namespace http = http_server::http;

const char* const kNoFilePart = "<h2>{\"No file part\": \"无文件...\"}</h2>";
const char* const kNoSelectedFile = "<h2>{\"No selected file\": \"没有选择文件...\"}</h2>";

Response BadRequest() {
    Response bad = http_server::ErrorResponse(http::status::bad_request);
    bad.close = true;
    return bad;
}

// The page, gzip-compressed for a client that accepts it: the list of a
// large shared folder shrinks to a tenth or less on a phone's Wi-Fi.
Response PageAnswer(std::string page, const Request& request) {
    Response answer = Response::Html(std::move(page));
    answer.Set("Vary", "Accept-Encoding");
    if (http_server::AcceptsGzip(request.Header(http::field::accept_encoding))) {
        answer.body = http_server::Gzip(answer.body);
        answer.Set("Content-Encoding", "gzip");
    }
    return answer;
}

}  // namespace

PairList FileLinks(const UTILS::FileList& files) {
    PairList links;
    links.reserve(files.size());
    // The walk joins folder parts with "/" itself; a backslash left in a
    // path is part of a name (Linux allows it) and is encoded like any other.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string_view r = files.RelativePath(i);
        std::string shown = "/";
        shown += r;
        links.emplace_back("/files/" + text::PercentEncode(r, true), std::move(shown));
    }
    return links;
}

Response Index(Request& request, const Folders& folders, PageTemplates& templates,
               const http_server::Router& router) {
    TemplateValues values;
    if (request.method == http::verb::post) {
        const auto boundary = MultipartBoundary(request.Header(http::field::content_type));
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

    values.lists["products"] =
        FileLinks(UTILS::RecursiveGetFiles(folders.sharingDirectory, folders.staticDirectory));
    return PageAnswer(templates.Render("index.html", values), request);
}

}  // namespace web
