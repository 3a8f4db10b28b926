// What Windows answers and Wine does not, given through the seams of
// windows_calls.cpp, so that the code taking those answers runs under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/accept.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/output_file.hpp"
#include "platform/paths.hpp"
#include "platform/power.hpp"
#include "platform/windows_calls.hpp"

namespace {

namespace seams = platform::windows::seams;

class WindowsSeams : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = platform::WorkingFolder() + "\\seams-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        platform::CreateFolders(root_, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void TearDown() override {
        seams::RefuseRenameByHandle(false);
        seams::FailNextMoves(0, ERROR_SHARING_VIOLATION);
        seams::RefuseLongPathsWithoutPrefix(false);
        std::error_code ignored;
        std::filesystem::remove_all(reinterpret_cast<const char8_t*>(root_.c_str()), ignored);
    }

    std::error_code Commit(const std::string& folder, const std::string& name,
                           const std::string& content) {
        platform::OutputFile file;
        std::error_code ec;
        file.CreateUnique(folder, ".tmp-", ec);
        EXPECT_FALSE(ec) << ec.message();
        file.Write(content.data(), content.size(), ec);
        file.CommitAs(folder + "\\" + name, ec);
        return ec;
    }

    std::vector<std::string> Names(const std::string& folder) {
        platform::FolderListing listing;
        platform::ReadFolder(folder, false, listing);
        std::vector<std::string> names;
        for (const auto& entry : listing.entries) {
            names.emplace_back(listing.Name(entry));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
};

TEST_F(WindowsSeams, ASharingViolationForAMomentIsWaitedOut) {
    ASSERT_FALSE(Commit(root_, "a.bin", "old"));
    // The POSIX replace refused (FAT32, network shares), and a virus scanner
    // holding the target for the first few moves.
    seams::RefuseRenameByHandle(true);
    seams::FailNextMoves(3, ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(Commit(root_, "a.bin", "new"));
    EXPECT_EQ(platform::ReadWholeFile(root_ + "\\a.bin"), "new");
    EXPECT_EQ(Names(root_), std::vector<std::string>{"a.bin"});
}

TEST_F(WindowsSeams, ATargetHeldForGoodFailsAndLeavesTheOldFileAlone) {
    ASSERT_FALSE(Commit(root_, "a.bin", "old"));
    seams::RefuseRenameByHandle(true);
    seams::FailNextMoves(1000, ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(Commit(root_, "a.bin", "new"));
    seams::FailNextMoves(0, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(platform::ReadWholeFile(root_ + "\\a.bin"), "old");
    EXPECT_EQ(Names(root_), std::vector<std::string>{"a.bin"}) << "no temporary file stays";
}

// Where the system refuses the POSIX-like replace, the old file is moved
// aside and the new one moved in. A run that ends at any step of that (a
// kill, a power loss) leaves, once the next start has swept the folder, the
// target with its old content or its new one, whole, and nothing else.
TEST_F(WindowsSeams, AReplaceCutAtAnyStepLeavesOneWholeVersionAfterTheSweep) {
    // The calls of a commit: 1 the classic move (failed here, as while a
    // reader holds the target), 2 the target moved aside, 3 the new file
    // moved in, 4 the aside file deleted; a fifth is never reached.
    for (int call = 1; call <= 5; ++call) {
        ASSERT_FALSE(Commit(root_, "a.bin", "old"));
        EXPECT_EXIT(
            {
                seams::RefuseRenameByHandle(true);
                seams::FailNextMoves(1, ERROR_ACCESS_DENIED);
                seams::EndProcessAtCall(call);
                Commit(root_, "a.bin", "new");
                std::exit(0);
            },
            ::testing::ExitedWithCode(call <= 4 ? seams::kEndedAtCall : 0), "")
            << call;
        platform::SweepAbandoned(root_, ".tmp-");
        const auto content = platform::ReadWholeFile(root_ + "\\a.bin");
        EXPECT_TRUE(content == "old" || content == "new") << "ended at call " << call;
        EXPECT_EQ(content, call <= 3 ? "old" : "new") << "ended at call " << call;
        EXPECT_EQ(Names(root_), std::vector<std::string>{"a.bin"}) << "ended at call " << call;
    }
}

TEST_F(WindowsSeams, EveryFileCallTakesALongPathWithItsPrefix) {
    // As on Windows without the LongPathsEnabled policy: a call given a long
    // path without the prefix fails.
    seams::RefuseLongPathsWithoutPrefix(true);
    std::string deep = root_;
    while (deep.size() < 400) {
        deep += "\\a-folder-with-a-rather-long-name";
    }
    std::error_code ec;
    platform::CreateFolders(deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(platform::EntryExists(deep));
    EXPECT_FALSE(Commit(deep, "upload.bin", "deep"));
    EXPECT_FALSE(Commit(deep, "upload.bin", "deeper")) << "a replace, by name";
    platform::AppendRecord(deep + "\\message.txt", "record\r\n", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(Names(deep), (std::vector<std::string>{"message.txt", "upload.bin"}));
    EXPECT_EQ(platform::ReadWholeFile(deep + "\\upload.bin"), "deeper");
    EXPECT_TRUE(platform::Stat(deep + "\\upload.bin").regular);
    EXPECT_TRUE(platform::SameFile(deep + "\\upload.bin", deep + "\\UPLOAD.BIN"));
}

// What the system is given for a path: full, with "\\?\" in front, and every
// name in it as written, trailing dots and spaces included ("dot." is not
// "dot"); only "." and ".." segments and the separators are resolved.
TEST(SystemPaths, KeepEveryNameAsWritten) {
    using platform::windows::SystemPath;
    using platform::windows::Wide;
    const std::wstring here = L"\\\\?\\" + Wide(platform::WorkingFolder());
    const std::pair<std::string, std::wstring> cases[] = {
        {"dot.", here + L"\\dot."},
        {"dir. /space ", here + L"\\dir. \\space "},
        {"a/./b/../c", here + L"\\a\\c"},
        {"C:\\x\\y\\", L"\\\\?\\C:\\x\\y"},
        {"C:/x/../../..", L"\\\\?\\C:\\"},
        {"\\\\server\\share\\x.", L"\\\\?\\UNC\\server\\share\\x."},
        {"\\\\?\\C:\\as is.", L"\\\\?\\C:\\as is."},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(SystemPath(path), expected) << path;
    }
}

// A working folder longer than MAX_PATH: the system is asked again with
// the room it says it needs, and the names stay whole.
TEST(SystemPaths, FollowAWorkingFolderLongerThanMaxPath) {
    using platform::windows::SystemPath;
    using platform::windows::Wide;
    const std::wstring start = Wide(platform::WorkingFolder());
    std::wstring deep = start;
    while (deep.size() <= MAX_PATH + 20) {
        deep += L"\\" + std::wstring(40, L'长');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr) ||
                    ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    if (!::SetCurrentDirectoryW((L"\\\\?\\" + deep).c_str())) {
        GTEST_SKIP() << "this system keeps its working folder under MAX_PATH";
    }
    const std::wstring resolved = SystemPath("dot.");
    ::SetCurrentDirectoryW(start.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(start + L"\\" + std::wstring(40, L'长')),
                                ignored);
    EXPECT_EQ(resolved, L"\\\\?\\" + deep + L"\\dot.");
}

// Presses Enter on this test's console, for the program's exit prompt.
void PressEnter() {
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    ::WriteConsoleInputW(::GetStdHandle(STD_INPUT_HANDLE), keys, 2, &written);
}

// The test's own answer to Ctrl+C: handled, so that only the program ends.
BOOL WINAPI IgnoreInterrupt(DWORD event) {
    return event == CTRL_C_EVENT;
}

// Runs zentiply.exe (from ZENTIPLY_EXE) on this test's console, ended each
// way the program ends, and compares the console's code page and modes
// before and after: the program must give back what it changed.
TEST(WindowsConsole, TheProgramGivesTheConsoleBackAsItFoundIt) {
    const char* program = std::getenv("ZENTIPLY_EXE");
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD outBefore = 0;
    if (!program || !::GetConsoleMode(out, &outBefore)) {
        GTEST_SKIP() << "needs a console and ZENTIPLY_EXE";
    }
    ::SetConsoleCtrlHandler(IgnoreInterrupt, TRUE);
    const UINT pageBefore = ::GetConsoleOutputCP();
    enum class End { kItself, kEnter, kInterrupt };
    const std::pair<const wchar_t*, End> runs[] = {
        {L" -h", End::kItself},       // the help
        {L" -p x", End::kItself},     // a command-line error
        {L" -p 99999", End::kEnter},  // the failure screen and its prompt
        {L" -p 0", End::kInterrupt},  // Ctrl+C while serving
    };
    for (const auto& [arguments, end] : runs) {
        std::wstring command = L"\"" + platform::windows::Wide(program) + L"\"" + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process));
        if (end != End::kItself) {
            ::WaitForSingleObject(process.hProcess, 8000);
            if (end == End::kEnter) {
                PressEnter();
            } else {
                ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            }
        }
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << arguments;
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        DWORD outAfter = 0;
        ::GetConsoleMode(out, &outAfter);
        EXPECT_EQ(outAfter, outBefore) << "mode after zentiply.exe" << arguments;
        EXPECT_EQ(::GetConsoleOutputCP(), pageBefore)
            << "code page after zentiply.exe" << arguments;
    }
}

// A failed accept before a queued connection: a reset one is passed over
// and the next taken at once; out of sockets is told as out of descriptors,
// and the connection is still there for the next try.
TEST(WindowsAccept, AResetQueuedConnectionIsPassedOverAndNoSocketsIsOutOfDescriptors) {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    asio::io_context context;
    tcp::acceptor listener(context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    listener.non_blocking(true);
    platform::ConnectionTaker taker(static_cast<platform::SocketHandle>(listener.native_handle()));
    auto takeWaiting = [&](platform::AcceptedConnection& into, std::error_code& ec) {
        for (int round = 0; round < 50; ++round) {
            if (taker.Take(into, ec) || ec != std::errc::operation_would_block) {
                return !ec;
            }
            taker.Wait(std::chrono::milliseconds(100));
        }
        return false;
    };
    tcp::socket first(context);
    first.connect(listener.local_endpoint());
    tcp::socket second(context);
    second.connect(listener.local_endpoint());
    platform::AcceptedConnection accepted;
    std::error_code ec;

    seams::FailNextAccepts(1, WSAECONNRESET);
    ASSERT_TRUE(takeWaiting(accepted, ec)) << ec.message();
    EXPECT_EQ(accepted.peer, "127.0.0.1");
    platform::CloseSocket(accepted.socket);

    seams::FailNextAccepts(1, WSAEMFILE);
    EXPECT_FALSE(taker.Take(accepted, ec));
    EXPECT_EQ(ec, std::errc::too_many_files_open);
    ASSERT_TRUE(takeWaiting(accepted, ec)) << ec.message();
    platform::CloseSocket(accepted.socket);
    seams::FailNextAccepts(0, WSAECONNRESET);
}

}  // namespace

// Windows 7 and later make power requests; Wine's PowerCreateRequest fails,
// and the thread's execution state is asked instead. Each way is let go.
TEST(WindowsPower, APowerRequestWhereOneCanBeMadeTheExecutionStateWhereNot) {
    using platform::AwakeBy;
    EXPECT_EQ(platform::AskSystemToStayAwake(), AwakeBy::kExecutionState);
    EXPECT_EQ(platform::AskSystemToStayAwake(), AwakeBy::kExecutionState) << "asked once";
    platform::LetSystemSleep();
    seams::MakePowerRequests(true);
    EXPECT_EQ(platform::AskSystemToStayAwake(), AwakeBy::kPowerRequest);
    EXPECT_EQ(platform::AskSystemToStayAwake(), AwakeBy::kPowerRequest) << "asked once";
    // The request made stays the program's, set and cleared again.
    platform::LetSystemSleep();
    EXPECT_EQ(platform::AskSystemToStayAwake(), AwakeBy::kPowerRequest);
    platform::LetSystemSleep();
    seams::MakePowerRequests(false);
}
