// The walk of the shared tree: narrowed and widened while it runs (as
// another device's reading begins and ends), it still lists every file, in
// the same order.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.hpp"
#include "web/file_list.hpp"

namespace {

std::vector<std::string> Paths(const web::FileList& files) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        paths.emplace_back(files.RelativePath(i));
    }
    return paths;
}

TEST(FileListWalk, AWalkNarrowedAndWidenedWhileItRunsListsEveryFileInOrder) {
    testing_support::ScratchFolder tree("walk");
    // Wide and two deep, so helpers are taken and have folders left when
    // they are told to leave.
    for (int top = 0; top < 12; ++top) {
        for (int sub = 0; sub < 6; ++sub) {
            const auto folder = tree / ("d" + std::to_string(top)) / ("s" + std::to_string(sub));
            std::filesystem::create_directories(folder);
            for (int file = 0; file < 3; ++file) {
                std::ofstream(folder / ("f" + std::to_string(file))) << "x";
            }
        }
        std::ofstream(tree / ("d" + std::to_string(top)) / "top") << "x";
    }
    const std::string root = tree.path().string();
    const std::vector<std::string> whole = Paths(web::RecursiveGetFiles(root, ""));
    ASSERT_EQ(whole.size(), 12u * (6 * 3 + 1));

    web::WalkWidth width{0};
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (unsigned turn = 0; !done; ++turn) {
            width = turn % 2 == 0 ? 1 : 0;
            std::this_thread::yield();
        }
    });
    for (int walk = 0; walk < 50; ++walk) {
        EXPECT_EQ(Paths(web::RecursiveGetFiles(root, "", &width)), whole) << "walk " << walk;
    }
    width = 1;
    done = true;
    flipper.join();
    EXPECT_EQ(Paths(web::RecursiveGetFiles(root, "", &width)), whole) << "on one thread";
}

}  // namespace
