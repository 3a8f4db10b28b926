#include "web/content_types.hpp"

#include <string>
#include <unordered_map>
#include <utility>

#include "util/text.hpp"

namespace web {

namespace {

struct Entry {
    std::string_view extension;
    std::string_view type;
};

// Types that carry text get the UTF-8 charset label added below.
constexpr Entry kTypes[] = {
    // web
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".xml", "application/xml"},
    {".xhtml", "application/xhtml+xml"},
    {".wasm", "application/wasm"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    // text
    {".txt", "text/plain"},
    {".log", "text/plain"},
    {".md", "text/markdown"},
    {".csv", "text/csv"},
    {".tsv", "text/tab-separated-values"},
    {".ini", "text/plain"},
    {".conf", "text/plain"},
    {".yaml", "text/yaml"},
    {".yml", "text/yaml"},
    {".c", "text/plain"},
    {".h", "text/plain"},
    {".cpp", "text/plain"},
    {".hpp", "text/plain"},
    {".py", "text/x-python"},
    {".java", "text/plain"},
    {".sh", "text/x-sh"},
    {".bat", "text/plain"},
    {".srt", "text/plain"},
    {".vtt", "text/vtt"},
    {".ics", "text/calendar"},
    {".rtf", "application/rtf"},
    // images
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jfif", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".svg", "image/svg+xml"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".avif", "image/avif"},
    {".heic", "image/heic"},
    {".heif", "image/heif"},
    // audio
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".oga", "audio/ogg"},
    {".opus", "audio/opus"},
    {".flac", "audio/flac"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".weba", "audio/webm"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    // video
    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},
    {".webm", "video/webm"},
    {".ogv", "video/ogg"},
    {".mov", "video/quicktime"},
    {".avi", "video/x-msvideo"},
    {".mkv", "video/x-matroska"},
    {".wmv", "video/x-ms-wmv"},
    {".flv", "video/x-flv"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".3gp", "video/3gpp"},
    {".ts", "video/mp2t"},
    // documents
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".epub", "application/epub+zip"},
    // archives and packages
    {".zip", "application/zip"},
    {".7z", "application/x-7z-compressed"},
    {".rar", "application/vnd.rar"},
    {".tar", "application/x-tar"},
    // compressions: the file's own bytes, never a content encoding
    {".gz", "application/gzip"},
    {".tgz", "application/gzip"},
    {".bz2", "application/x-bzip2"},
    {".tbz2", "application/x-bzip2"},
    {".xz", "application/x-xz"},
    {".txz", "application/x-xz"},
    {".zst", "application/zstd"},
    {".br", "application/x-brotli"},
    {".lz", "application/x-lzip"},
    {".lzma", "application/x-lzma"},
    {".z", "application/x-compress"},
    {".apk", "application/vnd.android.package-archive"},
    {".exe", "application/vnd.microsoft.portable-executable"},
    {".msi", "application/x-msi"},
    {".iso", "application/x-iso9660-image"},
    {".dmg", "application/x-apple-diskimage"},
    {".deb", "application/vnd.debian.binary-package"},
    {".jar", "application/java-archive"},
    // fonts
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
};

bool CarriesText(std::string_view type) {
    return type.substr(0, 5) == "text/" || type == "application/json" ||
           type == "application/xml" || type == "application/xhtml+xml" ||
           type == "application/manifest+json" || type == "image/svg+xml" ||
           type == "application/rtf";
}

std::string_view Extension(std::string_view name) {
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot);
}

// The table by extension, looked up for every file served (a walk of it
// compared a name with a hundred extensions); the first entry of an
// extension holds.
const std::unordered_map<std::string_view, std::string_view>& TypesByExtension() {
    static const auto* const byExtension = [] {
        auto* table = new std::unordered_map<std::string_view, std::string_view>;
        for (const Entry& entry : kTypes) {
            table->emplace(entry.extension, entry.type);
        }
        return table;
    }();
    return *byExtension;
}

}  // namespace

ContentInfo ContentInfoFor(std::string_view fileName) {
    ContentInfo info;
    const std::string extension = util::AsciiLower(Extension(fileName));
    const auto& types = TypesByExtension();
    const auto found = types.find(extension);
    info.type = found == types.end() ? "application/octet-stream" : std::string(found->second);
    if (CarriesText(info.type)) {
        info.type += "; charset=utf-8";
    }
    return info;
}

}  // namespace web
