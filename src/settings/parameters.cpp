#include "console/console.hpp"
#include "platform/folders.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "settings/command_line.hpp"
#include "settings/settings.hpp"

namespace settings {

namespace {

std::string Colour(std::string_view colour, std::string_view text) {
    return std::string(colour) + std::string(text) + std::string(console::kReset);
}

std::string ProgramFileName(const std::string& invocation) {
    return std::string(platform::SplitPath(invocation).name);
}

}  // namespace

std::string GetDesktopPath() {
    if (auto desktop = platform::RegistryDesktopPath()) {
        return *desktop;
    }
    // A folder that cannot be made here shows up later, on the failure screen
    // when the save folder is created.
    std::error_code ignored;
    platform::CreateFolders("./SaveToHere", ignored);
    return platform::WorkingFolder();
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& words,
                                   const std::string& staticDefault,
                                   const std::string& sharingDefault) {
    const std::string invocation = words.empty() ? std::string() : words.front();
    const std::string usage =
        invocation + " [-h(查看帮助)] [-p(端口号)] [-dir(保存路径)] [-s(共享路径)]";
    const std::string description =
        std::string(console::kYellowPadded) + "自定义参数工具(建议使用反斜杠 \"/\" 号)" +
        std::string(console::kReset) + " --> 使用示例:" + std::string(console::kGreen) + " " +
        invocation + " -p 8001 -s C:\\Users\\XXX\\Sharing " + std::string(console::kReset);

    Settings settings;
    settings.staticDirectory = staticDefault;
    settings.sharingDirectory = sharingDefault;

    settings::Parser parser(ProgramFileName(invocation), usage, description);
    parser.AddOption({{"-h", "--help"}, "", "show this help message and exit", nullptr, true});
    parser.AddOption({{"-p", "--p", "-port", "--port"},
                      "PORT",
                      "HTTP 服务端口, 示例:" + Colour(console::kGreen, " -p 8001 "),
                      [&settings](const std::string& value) -> std::optional<std::string> {
                          auto number = settings::ParseWholeNumber(value);
                          if (!number) {
                              return "invalid int value: '" + value + "'";
                          }
                          settings.port = *number;
                          return std::nullopt;
                      }});
    parser.AddOption(
        {{"-dir", "--dir"},
         "STATICDIRECTORY",
         "静态文件保存目录, 示例:" + Colour(console::kGreen, " -dir C:/Users/XXX/SaveToHere "),
         [&settings](const std::string& value) -> std::optional<std::string> {
             settings.staticDirectory = value;
             return std::nullopt;
         }});
    parser.AddOption({{"-s", "--s", "-S", "--S"},
                      "SHARINGDIRECTORY",
                      "共享文件夹目录, 可以不设置共享, 示例:" +
                          Colour(console::kGreen, " -s C:\\Users\\XXX\\Sharing "),
                      [&settings](const std::string& value) -> std::optional<std::string> {
                          settings.sharingDirectory = value;
                          return std::nullopt;
                      }});

    std::vector<std::string> rest;
    if (words.size() > 1) {
        rest.assign(words.begin() + 1, words.end());
    }
    const settings::Outcome outcome = parser.Parse(rest);
    switch (outcome.kind) {
        case settings::Outcome::Kind::kHelp:
            return HelpRequested{parser.HelpText()};
        case settings::Outcome::Kind::kError:
            return CommandLineError{parser.ErrorText(outcome.error)};
        case settings::Outcome::Kind::kParsed:
            break;
    }
    return settings;
}

Settings GetParameters(const std::vector<std::string>& words) {
    console::WriteLine("");
    // Both defaults are looked up before any word is read, as each folder
    // has its own default.
    const std::string separator(1, platform::kSeparator);
    const std::string staticDefault = GetDesktopPath() + separator + "SaveToHere";
    const std::string sharingDefault = GetDesktopPath() + separator + "SaveToHere";
    ParsedCommandLine parsed = ParseCommandLine(words, staticDefault, sharingDefault);
    if (auto* help = std::get_if<HelpRequested>(&parsed)) {
        console::Write(help->text);
        console::EndProgram(0);
    }
    if (auto* failure = std::get_if<CommandLineError>(&parsed)) {
        console::WriteError(failure->text);
        console::EndProgram(2);
    }
    return std::get<Settings>(parsed);
}

}  // namespace settings
