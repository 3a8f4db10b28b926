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

// The files and subfolders directly in `folder`; false when it cannot be
// read, or its listing fails part-way: then it contributes nothing.
bool ListFolder(const std::string& folder, const std::string& prefix, const std::string& relative,
                std::vector<ListedFile>& files, std::vector<std::string>& subfolders) {
    std::error_code ec;
    fs::directory_iterator it(platform::PathFromUtf8(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const std::string name = platform::Utf8FromPath(entry.path().filename());
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            // Links to folders are neither listed nor entered.
            if (!entry.is_symlink(typeError)) {
                subfolders.push_back(name);
            }
        } else if (!web::IsUploadTempName(name)) {
            files.push_back({prefix + name, relative + name});
        }
    }
    return !ec;
}

// Top-down and depth first: a folder's own files, then each subfolder in
// turn, walked whole before the next. The pending folders are kept on a
// list of their own, so a deep tree needs no deep thread stack.
void Walk(const std::string& root, std::vector<ListedFile>& out) {
    struct Pending {
        std::string folder;
        std::string relative;
    };
    std::vector<Pending> pending{{root, ""}};
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        const std::string prefix =
            EndsWithSeparator(next.folder) ? next.folder : next.folder + platform::kSeparator;
        std::vector<ListedFile> files;
        std::vector<std::string> subfolders;
        if (!ListFolder(next.folder, prefix, next.relative, files, subfolders)) {
            continue;
        }
        out.insert(out.end(), std::make_move_iterator(files.begin()),
                   std::make_move_iterator(files.end()));
        for (auto name = subfolders.rbegin(); name != subfolders.rend(); ++name) {
            pending.push_back({prefix + *name, next.relative + *name + "/"});
        }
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
    Walk(directory, files);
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
