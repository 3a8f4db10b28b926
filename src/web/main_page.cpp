#include "web/main_page.hpp"

#include "http/compression.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"
#include "web/file_list.hpp"
#include "web/messages.hpp"
#include "web/multipart.hpp"
#include "web/page_readings.hpp"
#include "web/upload.hpp"

namespace web {

namespace {

using http::Request;
using http::Response;

const char* const kNoFilePart = "<h2>{\"No file part\": \"无文件...\"}</h2>";
const char* const kNoSelectedFile = "<h2>{\"No selected file\": \"没有选择文件...\"}</h2>";
const char* const kReservedName =
    "<h2>{\"Reserved file name\": \"这个文件名由程序自己使用, 请改名后再上传...\"}</h2>";
const char* const kMisleadingName =
    "<h2>{\"Misleading file name\": \"文件名含有看不见或改变文字方向的字符, "
    "请改名后再上传...\"}</h2>";

// The template's names that only an upload's answer sets.
const std::vector<std::string> kPreviewNames{"imageURL", "imageName"};

// A reading of the folders for the page; the last one again when it lists
// the same files. The template, once read, stays the same for the run.
std::shared_ptr<const PageReading> ReadPage(const Folders& folders, PageTemplates& templates,
                                            const std::shared_ptr<const PageReading>& last,
                                            const std::shared_ptr<util::ByteBudget>& budget) {
    Template page = templates.Get("index.html");
    auto files = std::make_shared<const FileList>(
        RecursiveGetFiles(folders.sharingDirectory, folders.staticDirectory));
    if (last && last->Files()->SameLinksAs(*files)) {
        return last;
    }
    TemplateValues values;
    values.lists["products"] = FileLinks(files);
    std::vector<Template::Piece> pieces = page.RenderPieces(values, kPreviewNames);
    return std::make_shared<const PageReading>(std::move(page), std::move(files), std::move(pieces),
                                               budget);
}

// The page of `reading`, with the preview of `preview` when given: only the
// pieces that show the preview are this answer's own, the rest is the
// reading's. gzip-compressed for a client that accepts it: the list of a
// large folder shrinks to a tenth or less.
Response PageAnswer(const PageReading& reading, TemplateValues* preview, const Request& request) {
    std::vector<Template::Piece> own;
    if (preview) {
        preview->lists["products"] = FileLinks(reading.Files());
        own = reading.Page().RenderPieces(*preview, kPreviewNames, true);
    }
    auto ownAt = [&](std::size_t i) { return preview && reading.UsesPreview(i); };
    Response answer = Response::Html({});
    answer.Set("Vary", "Accept-Encoding");
    if (!http::AcceptsGzip(request.Header(http::Field::accept_encoding))) {
        for (std::size_t i = 0; i < reading.PieceCount(); ++i) {
            answer.pieces.push_back(ownAt(i) ? std::make_shared<const std::string>(own[i].text)
                                             : reading.Piece(i));
        }
        return answer;
    }
    answer.Set("Content-Encoding", "gzip");
    answer.body = http::GzipHeader();
    std::vector<const http::Deflated*> deflated;
    for (std::size_t i = 0; i < reading.PieceCount(); ++i) {
        const std::shared_ptr<const http::Deflated> piece =
            ownAt(i) ? std::make_shared<const http::Deflated>(http::Deflate(own[i].text))
                     : reading.DeflatedPiece(i);
        deflated.push_back(piece.get());
        answer.pieces.emplace_back(piece, &piece->bytes);
    }
    answer.pieces.push_back(std::make_shared<const std::string>(http::GzipEnd(deflated)));
    return answer;
}

// The page over the shared folder: a reading that began after the request
// arrived, shared with every other request for it.
Response Page(const Folders& folders, PageTemplates& templates, PageReadings& readings,
              TemplateValues* preview, const Request& request) {
    std::shared_ptr<const PageReading> reading;
    try {
        reading = readings.Next([&](const std::shared_ptr<const PageReading>& last) {
            return ReadPage(folders, templates, last, readings.Budget());
        });
    } catch (const FolderReadFailure&) {
        // A short list would be a wrong answer; the client may try again.
        return http::Busy(http::kRetrySoon);
    } catch (const ReadingsOverBudget&) {
        return http::Busy(http::kRetryLater);
    }
    return PageAnswer(*reading, preview, request);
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
               PageReadings& readings, const http::Router& router) {
    TemplateValues values;
    if (request.method == http::Verb::post) {
        const auto boundary = MultipartBoundary(request.Header(http::Field::content_type));
        if (!boundary) {
            return Response::Html(kNoFilePart);
        }
        // The message log and the page template are the program's own: no
        // upload replaces them.
        const std::vector<std::string> reserved{MessageLogPath(folders.staticDirectory),
                                                templates.PathOf("index.html")};
        UploadResult upload;
        try {
            upload = ReceiveUpload(request, *boundary, folders.staticDirectory, reserved);
        } catch (const MultipartError&) {
            return http::Refusal(http::Status::bad_request);
        } catch (const StoreError& error) {
            if (!platform::ShortOfResources(error.code())) {
                throw;
            }
            return http::Busy(http::kRetrySoon);
        }
        switch (upload.outcome) {
            case UploadResult::Outcome::kNoFile:
                return Response::Html(kNoFilePart);
            case UploadResult::Outcome::kNotSelected:
                return Response::Html(kNoSelectedFile);
            case UploadResult::Outcome::kReserved:
                return Response::Html(kReservedName);
            case UploadResult::Outcome::kMisleading:
                return Response::Html(kMisleadingName);
            case UploadResult::Outcome::kCutShort:
                return http::Refusal(http::Status::bad_request);
            case UploadResult::Outcome::kStored:
                break;
        }
        values.text["imageName"] = upload.storedName;
        values.text["imageURL"] = router.UrlFor("Upload", upload.storedName);
    }

    return Page(folders, templates, readings, values.text.empty() ? nullptr : &values, request);
}

}  // namespace web
