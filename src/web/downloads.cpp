#include "web/downloads.hpp"

#include <cstdio>
#include <optional>

#include "http/http_date.hpp"
#include "http/preconditions.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "web/byte_range.hpp"
#include "web/content_types.hpp"
#include "web/request_path.hpp"

namespace web {

namespace {

using http::ErrorResponse;
using http::Request;
using http::Response;

// The entity tag of a file: its modification time and size, so any change
// that the system notices gives a new tag.
std::string EntityTag(std::int64_t mtimeNs, std::uint64_t size) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(mtimeNs),
                  static_cast<unsigned long long>(size));
    return tag;
}

std::optional<std::string> HeaderIfSent(const Request& request, http::Field field) {
    if (!request.HasHeader(field)) {
        return std::nullopt;
    }
    return request.Header(field);
}

http::ConditionalHeaders ConditionsOf(const Request& request) {
    return {HeaderIfSent(request, http::Field::if_match),
            HeaderIfSent(request, http::Field::if_none_match),
            HeaderIfSent(request, http::Field::if_modified_since),
            HeaderIfSent(request, http::Field::if_unmodified_since),
            HeaderIfSent(request, http::Field::if_range)};
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAttrChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string InlineDisposition(const std::string& fileName) {
    std::string ascii;
    for (char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            continue;
        }
        if (c == '"' || c == '\\') {
            ascii += '\\';
        }
        ascii += ch;
    }
    std::string value = "inline; filename=\"" + ascii + "\"";
    bool plain = true;
    for (char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            plain = false;
        }
    }
    if (!plain) {
        value += "; filename*=UTF-8''" + util::PercentEncodeUnless(fileName, IsAttrChar);
    }
    return value;
}

namespace {

// The file `relative` names inside `folder`, opened: 404 when the path
// leaves the folder or names no regular file, 500 when it cannot be opened.
std::optional<Response> OpenConfined(const std::string& folder, const std::string& relative,
                                     platform::InputFile& file, std::string& fileName) {
    const auto normalised = NormaliseRequestPath(relative);
    if (!normalised || normalised->empty()) {
        return ErrorResponse(http::Status::not_found);
    }
    std::string path = folder.empty() ? std::string(".") : folder;
    if (path.back() != '/' && !platform::IsSeparator(path.back())) {
        path += '/';
    }
    path += *normalised;
    std::error_code ec;
    file = platform::InputFile::Open(path, ec);
    if (ec) {
        // Only a failed open asks why: missing or no regular file is 404,
        // one that is there but cannot be read is 500.
        const platform::FileInfo info = platform::Stat(path);
        return ErrorResponse(info.exists && info.regular ? http::Status::internal_server_error
                                                         : http::Status::not_found);
    }
    fileName = FileNameOf(*normalised);
    return std::nullopt;
}

// The headers every answer about the file carries, 304 included
// (RFC 9110 section 15.4.5).
void SetFileHeaders(Response& response, const std::string& fileName,
                    const http::Validators& validators) {
    const ContentInfo content = ContentInfoFor(fileName);
    response.Set("Content-Type", content.type);
    response.Set("Content-Disposition", InlineDisposition(fileName));
    response.Set("Last-Modified", http::HttpDate(validators.lastModified));
    response.Set("ETag", validators.entityTag);
    response.Set("Cache-Control", "no-cache");
    response.Set("Accept-Ranges", "bytes");
}

// The body: the whole file, or the one range asked for (206), or 416.
Response WithBody(Response response, platform::InputFile file, const std::string& fileName,
                  const Request& request, const http::Validators& validators) {
    const std::uint64_t size = file.Size();
    RangeRequest range;
    if (request.HasHeader(http::Field::range) &&
        http::RangeStillValid(HeaderIfSent(request, http::Field::if_range), validators)) {
        range = ParseRange(request.Header(http::Field::range), size);
    }
    if (range.kind == RangeRequest::Kind::kUnsatisfiable) {
        // RFC 9110 section 15.5.17: 416 names the current length.
        Response refused = ErrorResponse(http::Status::range_not_satisfiable);
        refused.Set("Content-Range", "bytes */" + std::to_string(size));
        refused.Set("Accept-Ranges", "bytes");
        return refused;
    }
    http::FileBody body;
    body.length = size;
    if (range.kind == RangeRequest::Kind::kRange) {
        response.status = http::Status::partial_content;
        body.offset = range.first;
        body.length = range.last - range.first + 1;
        response.Set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
    }
    body.file = std::move(file);
    body.name = fileName;
    response.file = std::move(body);
    return response;
}

}  // namespace

Response SendFromFolder(const std::string& folder, const std::string& relative,
                        const Request& request) {
    platform::InputFile file;
    std::string fileName;
    if (auto refused = OpenConfined(folder, relative, file, fileName)) {
        return std::move(*refused);
    }
    // Every fact comes from the open file, so the validators describe the
    // bytes that are sent even if the file is replaced meanwhile.
    const std::int64_t mtimeNs = file.ModifiedNs();
    const http::Validators validators{EntityTag(mtimeNs, file.Size()),
                                      static_cast<std::time_t>(mtimeNs / 1000000000)};
    Response response;
    SetFileHeaders(response, fileName, validators);
    const bool safe = request.method == http::Verb::get || request.method == http::Verb::head;
    switch (http::EvaluatePreconditions(ConditionsOf(request), validators, safe)) {
        case http::Precondition::kNotModified:
            response.status = http::Status::not_modified;
            return response;
        case http::Precondition::kFailed:
            return ErrorResponse(http::Status::precondition_failed);
        case http::Precondition::kProceed:
            break;
    }
    return WithBody(std::move(response), std::move(file), fileName, request, validators);
}

}  // namespace web
