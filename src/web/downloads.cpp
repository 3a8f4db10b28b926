#include "web/downloads.hpp"

#include <cstdio>

#include "server/http_date.hpp"
#include "util/text.hpp"
#include "web/byte_range.hpp"
#include "web/content_types.hpp"
#include "web/request_path.hpp"

namespace web {

namespace {

using http_server::ErrorResponse;
using http_server::Request;
using http_server::Response;
namespace http = http_server::http;

std::string EntityTag(const platform::FileInfo& info) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(info.mtime_ns),
                  static_cast<unsigned long long>(info.size));
    return tag;
}

// Weak comparison of If-None-Match's list against our tag.
bool NoneMatchHits(std::string_view header, const std::string& tag) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        while (pos < header.size() && (header[pos] == ' ' || header[pos] == ','))
            ++pos;
        std::size_t end = header.find(',', pos);
        if (end == std::string_view::npos)
            end = header.size();
        std::string_view item = header.substr(pos, end - pos);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item == "*")
            return true;
        if (item.substr(0, 2) == "W/")
            item.remove_prefix(2);
        if (item == tag)
            return true;
        pos = end + 1;
    }
    return false;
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
        value += "; filename*=UTF-8''" + text::PercentEncodeUnless(fileName, IsAttrChar);
    }
    return value;
}

Response SendFromFolder(const std::string& folder, const std::string& relative,
                        const Request& request) {
    const auto normalised = NormaliseRequestPath(relative);
    if (!normalised || normalised->empty()) {
        return ErrorResponse(http::status::not_found);
    }
    std::string path = folder;
    if (path.empty()) {
        path = ".";
    }
    if (path.back() != '/' && !platform::IsSeparator(path.back())) {
        path += '/';
    }
    path += *normalised;
    const platform::FileInfo info = platform::Stat(path);
    if (!info.exists || !info.regular) {
        return ErrorResponse(http::status::not_found);
    }

    const std::string tag = EntityTag(info);
    const std::time_t modified = static_cast<std::time_t>(info.mtime_ns / 1000000000);
    Response response;
    const ContentInfo content = ContentInfoFor(FileNameOf(*normalised));
    response.Set("Content-Type", content.type);
    if (!content.encoding.empty()) {
        response.Set("Content-Encoding", content.encoding);
    }
    response.Set("Content-Disposition", InlineDisposition(FileNameOf(*normalised)));
    response.Set("Last-Modified", http_server::HttpDate(modified));
    response.Set("ETag", tag);
    response.Set("Cache-Control", "no-cache");
    response.Set("Accept-Ranges", "bytes");

    bool not_modified = false;
    if (request.HasHeader(http::field::if_none_match)) {
        not_modified = NoneMatchHits(request.Header(http::field::if_none_match), tag);
    } else if (request.HasHeader(http::field::if_modified_since)) {
        const auto since =
            http_server::ParseHttpDate(request.Header(http::field::if_modified_since));
        not_modified = since && modified <= *since;
    }
    if (not_modified) {
        response.status = http::status::not_modified;
        return response;
    }

    std::error_code ec;
    platform::InputFile file = platform::InputFile::Open(path, ec);
    if (ec) {
        return ErrorResponse(http::status::internal_server_error);
    }
    const std::uint64_t size = file.Size();

    RangeRequest range;
    if (request.HasHeader(http::field::range)) {
        bool honour = true;
        if (request.HasHeader(http::field::if_range)) {
            const std::string condition = request.Header(http::field::if_range);
            if (!condition.empty() && (condition.front() == '"' || condition.rfind("W/", 0) == 0)) {
                honour = condition == tag;
            } else {
                const auto date = http_server::ParseHttpDate(condition);
                honour = date && *date == modified;
            }
        }
        if (honour) {
            range = ParseRange(request.Header(http::field::range), size);
        }
    }
    if (range.kind == RangeRequest::Kind::kUnsatisfiable) {
        Response refused = ErrorResponse(http::status::range_not_satisfiable);
        refused.Set("Content-Range", "bytes */" + std::to_string(size));
        refused.Set("Accept-Ranges", "bytes");
        return refused;
    }
    http_server::FileBody body;
    body.offset = 0;
    body.length = size;
    if (range.kind == RangeRequest::Kind::kRange) {
        response.status = http::status::partial_content;
        body.offset = range.first;
        body.length = range.last - range.first + 1;
        response.Set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
    }
    body.file = std::move(file);
    response.file = std::move(body);
    return response;
}

}  // namespace web
