#include "web/main_page.hpp"

#include <mutex>

#include "console/console.hpp"
#include "platform/files.hpp"
#include "util/text.hpp"
#include "web/file_list.hpp"
#include "web/index_page.hpp"
#include "web/messages.hpp"
#include "web/multipart.hpp"
#include "web/page_readings.hpp"
#include "web/upload.hpp"

namespace web {

namespace {

using http::Request;
using http::Response;

// The template's names that only an upload's answer sets: the pieces that
// use them are each answer's own.
const std::vector<std::string> kPreviewNames{std::string(kImageUrl), std::string(kImageName)};

const char* const kNoFilePart = "<h2>{\"No file part\": \"无文件...\"}</h2>";
const char* const kNoSelectedFile = "<h2>{\"No selected file\": \"没有选择文件...\"}</h2>";
const char* const kReservedName =
    "<h2>{\"Reserved file name\": \"这个文件名由程序自己使用, 请改名后再上传...\"}</h2>";
const char* const kMisleadingName =
    "<h2>{\"Misleading file name\": \"文件名含有看不见或改变文字方向的字符, "
    "请改名后再上传...\"}</h2>";

// A reading of the folders for the page; the last one again when it lists
// the same files. The template, once read, stays the same for the run.
std::shared_ptr<const PageReading> ReadPage(const Folders& folders, PageTemplates& templates,
                                            const std::string& linkPrefix,
                                            const std::shared_ptr<const PageReading>& last,
                                            const std::shared_ptr<util::ByteBudget>& budget,
                                            const WalkWidth& width, bool builtInWhereUnreadable) {
    Template page =
        builtInWhereUnreadable ? templates.GetOr("index.html", INDEX) : templates.Get("index.html");
    auto files = std::make_shared<const FileList>(
        RecursiveGetFiles(folders.sharingDirectory, folders.staticDirectory, &width));
    if (last && last->Files()->SameLinksAs(*files)) {
        return last;
    }
    TemplateValues values;
    values.lists[std::string(kProducts)] = FileLinks(files, linkPrefix);
    std::vector<Template::Piece> pieces = page.RenderPieces(values, kPreviewNames);
    return std::make_shared<const PageReading>(std::move(page), std::move(files), std::move(pieces),
                                               budget);
}

// The page of `reading`, with the preview of `preview` when given: only the
// pieces that show the preview are this answer's own, the rest is the
// reading's body, which the engine sends gzip-compressed where accepted.
Response PageAnswer(const PageReading& reading, TemplateValues* preview,
                    const std::string& linkPrefix) {
    Response answer = Response::Html({});
    answer.sharedBody = reading.Body();
    if (preview) {
        preview->lists[std::string(kProducts)] = FileLinks(reading.Files(), linkPrefix);
        for (std::size_t i = 0; i < reading.PreviewPieces().size(); ++i) {
            if (reading.PreviewPieces()[i]) {
                answer.ownPieces.emplace_back(
                    i, reading.Page().RenderPiece(i, *preview, kPreviewNames));
            }
        }
    }
    return answer;
}

// The shared folder vanished while serving: the red line and the exit
// prompt, then the program ends, from this request's thread; the request
// gets no answer. Every request of the reading gets here; the first shows
// the line and the prompt, the others wait for the end.
[[noreturn]] void EndForMissingSharedFolder() {
    static std::once_flag shown;
    std::call_once(shown, [] {
        console::WriteLine(std::string(console::kRed) + "* 无效路径" +
                           std::string(console::kReset) + ": 1. 路径不存在; 2. 路径分割符存在问题");
        console::PromptAndEnd();
    });
    console::PromptAndEnd();
}

// The next reading of the page. An upload is stored before its page is
// made: when the template cannot be read then, its answer is the page from
// the built-in text, and the operator is told once why.
std::shared_ptr<const PageReading> NextReading(const Request& request, const Folders& folders,
                                               PageTemplates& templates, PageReadings& readings,
                                               const std::string& linkPrefix, bool afterUpload) {
    auto next = [&](bool builtInWhereUnreadable) {
        return readings.Next(
            [&](const std::shared_ptr<const PageReading>& last, const WalkWidth& width,
                const std::shared_ptr<util::ByteBudget>& budget) {
                return ReadPage(folders, templates, linkPrefix, last, budget, width,
                                builtInWhereUnreadable);
            },
            request.clientAddress);
    };
    try {
        return next(false);
    } catch (const TemplateError&) {
        if (!afterUpload) {
            throw;
        }
        static std::once_flag told;
        std::call_once(told, [&] {
            console::WriteError("无法读取页面模板 " + templates.PathOf("index.html") +
                                ", 上传的文件已保存, 回答使用程序内置的页面\n");
        });
        return next(true);
    }
}

// The page over the shared folder: a reading that began after the request
// arrived, shared with every other request for it.
Response Page(const Request& request, const Folders& folders, PageTemplates& templates,
              PageReadings& readings, TemplateValues* preview, const std::string& linkPrefix) {
    std::shared_ptr<const PageReading> reading;
    try {
        reading =
            NextReading(request, folders, templates, readings, linkPrefix, preview != nullptr);
    } catch (const FolderReadFailure&) {
        // A short list would be a wrong answer; the client may try again.
        return http::Busy(http::kRetrySoon);
    } catch (const ReadingsOverBudget&) {
        return http::Busy(http::kRetryLater);
    } catch (const SharedFolderMissing&) {
        EndForMissingSharedFolder();
    }
    return PageAnswer(*reading, preview, linkPrefix);
}

}  // namespace

PairSource FileLinks(std::shared_ptr<const web::FileList> files, std::string linkPrefix) {
    const std::size_t count = files->size();
    // The walk joins folder parts with "/" itself; a backslash left in a
    // path is part of a name (Linux allows it) and is encoded like any other.
    return PairSource(count, [files = std::move(files), linkPrefix = std::move(linkPrefix)](
                                 std::size_t index, std::string& link, std::string& shown) {
        const std::string_view relative = files->RelativePath(index);
        link.assign(linkPrefix);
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
        values.text[std::string(kImageName)] = upload.storedName;
        values.text[std::string(kImageUrl)] = router.UrlFor("Upload", upload.storedName);
    }

    // The list's links lead to the shared files' route, as the preview's
    // image leads to the uploads'.
    return Page(request, folders, templates, readings, values.text.empty() ? nullptr : &values,
                router.UrlFor("Share", ""));
}

}  // namespace web
