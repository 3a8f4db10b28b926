#include "web/file_list.hpp"

#include <algorithm>
#include <filesystem>

#include "console/console.hpp"
#include "platform/platform.hpp"
#include "web/upload.hpp"

namespace fs = std::filesystem;

namespace UTILS {

namespace {

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && platform::IsSeparator(path.back());
}

void Walk(const std::string& folder, const std::string& relative, std::vector<ListedFile>& out) {
    std::error_code ec;
    fs::directory_iterator it(platform::PathFromUtf8(folder), ec);
    if (ec) {
        return;
    }
    const std::string prefix = EndsWithSeparator(folder) ? folder : folder + platform::kSeparator;
    std::vector<std::string> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const fs::directory_entry& entry = *it;
        const std::string name = platform::Utf8FromPath(entry.path().filename());
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            if (!entry.is_symlink(typeError)) {
                subfolders.push_back(name);
            }
            continue;
        }
        if (web::IsUploadTempName(name)) {
            continue;
        }
        out.push_back({prefix + name, relative + name});
    }
    for (const std::string& name : subfolders) {
        Walk(prefix + name, relative + name + "/", out);
    }
}

}  // namespace

std::vector<ListedFile> RecursiveGetFiles(const std::string& directory, const std::string& s) {
    std::error_code ec;
    if (fs::symlink_status(platform::PathFromUtf8(directory), ec).type() ==
        fs::file_type::not_found) {
        console::WriteLine(std::string(console::kRed) + "* 无效路径" +
                           std::string(console::kReset) + ": 1. 路径不存在; 2. 路径分割符存在问题");
        console::PromptAndEnd();
    }
    std::vector<ListedFile> files;
    Walk(directory, "", files);
    if (directory != s) {
        return files;
    }
    // Entries whose time cannot be read (removed meanwhile, dangling links)
    // count as oldest.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const platform::FileInfo info = platform::Stat(files[i].fullPath);
        order.emplace_back(info.exists ? info.mtime_ns : INT64_MIN, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ListedFile> sorted;
    sorted.reserve(files.size());
    for (const auto& [time, index] : order) {
        sorted.push_back(std::move(files[index]));
    }
    return sorted;
}

}  // namespace UTILS
