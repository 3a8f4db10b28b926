// The platform functions on the system the tests run on: natively on Linux,
// and as the .exe under Wine, where the Windows files of src/platform run.
// The checks are the same on both; what a system refuses is asked of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"

namespace {

const bool kWindows = platform::kSeparator == '\\';

std::string Join(const std::string& folder, const std::string& name) {
    return folder + platform::kSeparator + name;
}

std::vector<std::string> Names(const std::string& folder) {
    platform::FolderListing listing;
    EXPECT_EQ(platform::ReadFolder(folder, false, listing), platform::FolderRead::kWhole);
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) {
        names.emplace_back(listing.Name(entry));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch folder of this test's own under the working folder.
class Platform : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = Join(platform::WorkingFolder(),
                     std::string("platform-test-") +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::error_code ec;
        platform::CreateFolders(root_, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(reinterpret_cast<const char8_t*>(root_.c_str()), ignored);
    }

    std::string Commit(const std::string& folder, const std::string& name,
                       const std::string& content) {
        platform::OutputFile file;
        std::error_code ec;
        file.CreateUnique(folder, ".tmp-", ec);
        EXPECT_FALSE(ec) << ec.message();
        file.Write(content.data(), content.size(), ec);
        EXPECT_FALSE(ec) << ec.message();
        file.CommitAs(Join(folder, name), ec);
        return ec ? ec.message() : std::string();
    }

    std::string root_;
};

TEST_F(Platform, ACommitReplacesItsTargetWholeAndLeavesNothingElse) {
    ASSERT_EQ(Commit(root_, "a.bin", "first"), "");
    // A reader holds the target open while it is replaced.
    std::error_code ec;
    platform::InputFile reader = platform::InputFile::Open(Join(root_, "a.bin"), ec);
    ASSERT_FALSE(ec);
    ASSERT_EQ(Commit(root_, "a.bin", "second, longer"), "");
    EXPECT_EQ(platform::ReadWholeFile(Join(root_, "a.bin")), "second, longer");
    char kept[5];
    EXPECT_EQ(reader.ReadAt(0, kept, 5, ec), 5u);
    EXPECT_EQ(std::string(kept, 5), "first") << "a reader keeps the bytes it opened";
    // On Windows the old file keeps a (hidden) name while the reader has it.
    reader = platform::InputFile();
    EXPECT_EQ(Names(root_), std::vector<std::string>{"a.bin"});
}

// Reads go on from the last one, jump back, jump past the end and start
// again: each gives the bytes at its own offset (Windows reads on from the
// handle's pointer where it can).
TEST_F(Platform, ReadsAtAnyOffsetGiveTheBytesThere) {
    std::string content(10000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 23);
    }
    ASSERT_EQ(Commit(root_, "r.bin", content), "");
    std::error_code ec;
    platform::InputFile file = platform::InputFile::Open(Join(root_, "r.bin"), ec);
    ASSERT_FALSE(ec);
    const struct {
        std::uint64_t offset;
        std::size_t n;
        std::size_t expected;
    } reads[] = {{0, 100, 100},   {100, 50, 50}, {40, 10, 10}, {50, 9950, 9950}, {10000, 10, 0},
                 {9990, 100, 10}, {20000, 5, 0}, {0, 3, 3},    {3, 10000, 9997}, {5, 5, 5}};
    for (const auto& read : reads) {
        std::string got(read.n, '\0');
        const std::size_t n = file.ReadAt(read.offset, got.data(), read.n, ec);
        ASSERT_FALSE(ec) << read.offset << ": " << ec.message();
        ASSERT_EQ(n, read.expected) << "at " << read.offset;
        if (n > 0) {
            EXPECT_EQ(got.substr(0, n), content.substr(read.offset, n)) << "at " << read.offset;
        }
    }
}

TEST_F(Platform, ADiscardedFileLeavesNothing) {
    {
        platform::OutputFile file;
        std::error_code ec;
        file.CreateUnique(root_, ".tmp-", ec);
        ASSERT_FALSE(ec);
        file.Write("partial", 7, ec);
    }
    EXPECT_EQ(Names(root_), std::vector<std::string>{});
}

TEST_F(Platform, CommitsOfOneNameAtOnceAllSucceed) {
    std::vector<std::thread> writers;
    std::vector<std::string> results(20);
    for (int i = 0; i < 20; ++i) {
        writers.emplace_back(
            [&, i] { results[i] = Commit(root_, "same.bin", std::string(1 << 20, 'a' + i)); });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(results, std::vector<std::string>(20, ""));
    const auto content = platform::ReadWholeFile(Join(root_, "same.bin"));
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, std::string(1 << 20, (*content)[0])) << "one whole upload";
    EXPECT_EQ(Names(root_), std::vector<std::string>{"same.bin"});
}

TEST_F(Platform, AnAppendCreatesTheFileAndAddsToItsEnd) {
    const std::string log = Join(root_, "log.txt");
    std::error_code ec;
    platform::AppendRecord(log, "one\n", ec);
    ASSERT_FALSE(ec);
    platform::AppendRecord(log, "two\n", ec);
    EXPECT_EQ(platform::ReadWholeFile(log), "one\ntwo\n");
}

// A crash can cut a record anywhere, even between CR and LF: the next one
// still starts on a line of its own, and nothing that was there goes.
TEST_F(Platform, ARecordAfterATornOneStartsOnALineOfItsOwn) {
    const std::string lineEnd = platform::kLineEnd;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"whole" + lineEnd, "whole" + lineEnd},
        {"torn", "torn" + lineEnd},
        {"", ""},
        {"cut after its CR\r", "cut after its CR\r" + lineEnd.substr(lineEnd.size() - 1)},
    };
    for (const auto& [before, mended] : cases) {
        const std::string log = Join(root_, "torn.txt");
        std::error_code ec;
        platform::WriteWholeFile(log, before, ec);
        ASSERT_FALSE(ec);
        platform::AppendRecord(log, "next\n", ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(platform::ReadWholeFile(log), mended + "next\n") << before;
    }
}

TEST_F(Platform, PathsPastTwoHundredSixtyCharactersWork) {
    std::string deep = root_;
    while (deep.size() < 400) {
        deep = Join(deep, "a-folder-with-a-rather-long-name");
    }
    std::error_code ec;
    platform::CreateFolders(deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(platform::EntryExists(deep));
    ASSERT_EQ(Commit(deep, "upload.bin", "deep"), "");
    platform::AppendRecord(Join(deep, "log.txt"), "record\n", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(Names(deep), (std::vector<std::string>{"log.txt", "upload.bin"}));
    EXPECT_EQ(platform::ReadWholeFile(Join(deep, "upload.bin")), "deep");
    const platform::FileInfo info = platform::Stat(Join(deep, "upload.bin"));
    EXPECT_TRUE(info.exists && info.regular && info.size == 4);
    platform::InputFile file = platform::InputFile::Open(Join(deep, "upload.bin"), ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST_F(Platform, AFileInPlaceOfAFolderIsAnError) {
    std::error_code ec;
    platform::WriteWholeFile(Join(root_, "file"), "x", ec);
    ASSERT_FALSE(ec);
    platform::CreateFolders(Join(root_, "file"), ec);
    EXPECT_TRUE(ec);
    platform::CreateFolders(Join(Join(root_, "file"), "below"), ec);
    EXPECT_TRUE(ec);
}

TEST(PlatformNames, PlainEntryNamesAsTheSystemTakesThem) {
    struct Case {
        const char* name;
        bool posix;
        bool windows;
    };
    const Case cases[] = {
        {"photo.jpg", true, true},  {"", false, false},
        {".", false, false},        {"..", false, false},
        {"a/b", false, false},      {"a\\b", true, false},
        {"CON", true, false},       {"nul.txt", true, false},
        {"COM1.log", true, false},  {"LPT\xC2\xB9", true, false},
        {"COM10", true, true},      {"a:b", true, false},
        {"trailing.", true, false}, {"trailing ", true, false},
        {"q?.txt", true, false},    {"\xE4\xB8\xAD.txt", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::IsPlainEntryName(c.name), kWindows ? c.windows : c.posix) << c.name;
    }
    EXPECT_EQ(platform::SameEntryName("message.txt", "MESSAGE.TXT"), kWindows);
    EXPECT_TRUE(platform::SameEntryName("message.txt", "message.txt"));
    EXPECT_FALSE(platform::SameEntryName("message.txt", "message.tx"));
}

TEST(PlatformText, LineEndsAreTheSystems) {
    EXPECT_EQ(platform::ToSystemLineEnds("a\nb\n"), kWindows ? "a\r\nb\r\n" : "a\nb\n");
}

// The seconds every answer's Date is made from are the C library's own.
TEST(PlatformClock, SecondsNowIsTheTimeOfTheCLibrary) {
    const std::time_t before = std::time(nullptr);
    const std::time_t now = platform::SecondsNow();
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
