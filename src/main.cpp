// The entry sequence: console, page template file, settings, banner, and the
// guarded start of the server.
#include <exception>
#include <string>
#include <system_error>

#include "console/console.hpp"
#include "platform/errors.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/terminal.hpp"
#include "server/server.hpp"
#include "server/start_failure.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"
#include "utils.hpp"
#include "web/index_page.hpp"

namespace {

using server::SERVER;

const std::string kRule(75, '-');

void cls() {
    platform::ClearConsole();
}

// Keeps ./index.html equal to the built-in page, touching it only when it
// differs, so its modification time shows the last real change.
void Verificate() {
    const std::string path = "./index.html";
    const auto bytes = util::ReadFileBytes(path);
    if (bytes && util::IsValidUtf8(*bytes) && util::NormaliseLineEnds(*bytes) == INDEX) {
        return;
    }
    try {
        util::WriteTextFile(path, INDEX);
    } catch (const std::system_error& error) {
        // A folder this program may not write (a protected one, "/" for an
        // ordinary user): the page comes from the built-in text when the
        // file cannot be read, or from the file as it is.
        console::WriteError("无法写入 ./index.html: " + platform::ErrorText(error.code()) +
                            (util::ReadFileBytes(path) ? ", 主页按现有的这个文件显示\n"
                                                       : ", 主页使用程序内置的页面\n"));
    }
}

[[noreturn]] void FailureScreen() {
    // A second Ctrl+C at this prompt ends the program at once.
    platform::RestoreDefaultInterrupt();
    console::Write(kRule + "\n" + std::string(console::kRed) + "无效参数, 可能原因:\n" +
                   "\t1. 端口号非正整数\n" + "\t2. 文件夹路径不存在\n" + "\t3. 路径分割符异常\n" +
                   std::string(console::kReset) + "\n");
    console::ExitPrompt();
    console::EndProgram(0);
}

}  // namespace

int main(int argc, char** argv) {
    platform::LimitRetainedMemory();
    cls();
    platform::InstallInterruptHandler();
    Verificate();
    const std::vector<std::string> words = platform::CommandLineWords(argc, argv);
    const settings::Settings settings = UTILS::GetParameters(words);
    UTILS::Tips(settings, words.empty() ? std::string() : words.front());
    try {
        console::WriteLine(kRule);
        SERVER server(settings);
        server.Run();
        // Connection threads may still be running: end without unwinding.
        console::EndProgram(0);
    } catch (const server::ProgramEnds&) {
        console::EndProgram(0);
    } catch (const server::StartFailure& failure) {
        // What went wrong, which the screen never says, on the error
        // stream: standard output stays what the screen is, for anything
        // that reads it, and a console shows both in order.
        console::WriteError(std::string(failure.what()) + "\n");
        FailureScreen();
    } catch (...) {
        FailureScreen();
    }
}
