#include "web/downloads.hpp"

#include <optional>

#include "http/serve_content.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "web/content_types.hpp"
#include "web/request_path.hpp"

namespace web {

namespace {

using http::ErrorResponse;
using http::Request;
using http::Response;

bool IsAttrChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The file at `path`, opened: 404 where it names no regular file, 503 when
// the system is short of descriptors, 500 when it cannot be opened.
std::optional<Response> OpenForAnswer(const std::string& path, platform::InputFile& file) {
    std::error_code ec;
    file = platform::InputFile::Open(path, ec);
    if (platform::ShortOfResources(ec)) {
        return http::Busy(http::kRetrySoon);
    }
    if (ec) {
        // Only a failed open asks why: missing or no regular file is 404,
        // one that is there but cannot be read is 500.
        const platform::FileInfo info = platform::Stat(path);
        if (!info.exists || !info.regular) {
            return ErrorResponse(http::Status::not_found);
        }
        Response failed = ErrorResponse(http::Status::internal_server_error);
        failed.failure = "无法打开文件 " + path + ": " + platform::ErrorText(ec);
        return failed;
    }
    return std::nullopt;
}

}  // namespace

std::string InlineDisposition(const std::string& fileName) {
    std::string ascii;
    bool plain = true;
    for (char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) {
            plain = false;
            continue;
        }
        if (c == '"' || c == '\\') {
            ascii += '\\';
        }
        ascii += ch;
    }
    if (plain) {
        return "inline; filename=\"" + ascii + "\"";
    }
    const std::string encoded = util::PercentEncodeUnless(fileName, IsAttrChar);
    // Clients that read only the ASCII form (curl -OJ, httpie) save under it:
    // where dropping the other characters would leave nothing, only dots, or
    // a hidden name (".txt" of "中文.txt"), it carries the encoded name
    // instead, which differs for different names.
    const std::string_view left = util::TrimBlanks(ascii);
    if (left.find_first_not_of('.') == std::string_view::npos ||
        (left.front() == '.' && fileName.front() != '.')) {
        ascii = encoded;
    }
    return "inline; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

Response SendFromFolder(const std::string& folder, const std::string& relative,
                        const Request& request) {
    const auto normalised = NormaliseRequestPath(relative);
    if (!normalised || normalised->empty()) {
        return ErrorResponse(http::Status::not_found);
    }
    const std::string path = platform::JoinPath(folder.empty() ? "." : folder, *normalised);
    const std::string fileName(platform::SplitPath(*normalised).name);
    const http::ContentFacts facts{ContentInfoFor(fileName).type, InlineDisposition(fileName),
                                   fileName};
    platform::InputFile file;
    if (auto refused = OpenForAnswer(path, file)) {
        return std::move(*refused);
    }
    return http::ServeContent(request, std::move(file), facts);
}

}  // namespace web
