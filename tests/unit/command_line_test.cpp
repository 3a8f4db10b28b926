#include <gtest/gtest.h>

#include <ostream>
#include <variant>

#include "settings/settings.hpp"

namespace {

struct Case {
    const char* label;
    std::vector<std::string> words;  // after the invocation
    // Expected outcome: "ok", "help" or "error".
    std::string kind;
    long long port = 8001;
    std::string staticDirectory = "DEF-STATIC";
    std::string sharingDirectory = "DEF-SHARED";
    // For errors: text the error line must contain.
    std::string errorPart = "";
};

const Case kCases[] = {
    {"defaults", {}, "ok"},
    {"port next word", {"-p", "9000"}, "ok", 9000},
    {"port attached", {"-p8001"}, "ok", 8001},
    {"long port with equals", {"--port=8002"}, "ok", 8002},
    {"short name with equals", {"-p=8003"}, "ok", 8003},
    {"unique long prefix", {"--po", "9"}, "ok", 9},
    {"long prefix with equals", {"--por=10"}, "ok", 10},
    {"double dash one letter", {"--p", "11"}, "ok", 11},
    {"single dash long name", {"-port", "12"}, "ok", 12},
    {"dir long prefix", {"--d", "X"}, "ok", 8001, "X"},
    {"dir single dash prefix", {"-di", "X"}, "ok", 8001, "X"},
    {"dir single letter prefix", {"-d", "Y"}, "ok", 8001, "Y"},
    {"shared capital", {"-S", "C:/a/b"}, "ok", 8001, "DEF-STATIC", "C:/a/b"},
    {"shared double capital", {"--S", "s2"}, "ok", 8001, "DEF-STATIC", "s2"},
    {"shared attached", {"-sfolder"}, "ok", 8001, "DEF-STATIC", "folder"},
    {"only save folder keeps shared default", {"-dir", "D"}, "ok", 8001, "D", "DEF-SHARED"},
    {"negative port is a value", {"-p", "-5"}, "ok", -5},
    {"plus and zeros", {"-p", "+007"}, "ok", 7},
    {"blanks around port", {"-p", " 42 "}, "ok", 42},
    {"out of range kept", {"-p", "70000"}, "ok", 70000},
    {"repeated port keeps last", {"-p", "1", "-p", "2"}, "ok", 2},
    {"lone dash is a value", {"-dir", "-"}, "ok", 8001, "-"},
    {"value with blank may start with dash", {"-dir", "-a b"}, "ok", 8001, "-a b"},
    {"help short", {"-h"}, "help"},
    {"help long", {"--help"}, "help"},
    {"help prefix", {"--h"}, "help"},
    {"help after unrecognised", {"zzz", "-h"}, "help"},
    {"help before bad port", {"-h", "-p", "abc"}, "help"},
    {"bad port before help", {"-p", "abc", "-h"}, "error", 0, "", "", "invalid int value: 'abc'"},
    {"letters as port", {"-p", "abc"}, "error", 0, "", "", "argument -p/--p/-port/--port"},
    {"bad earlier port", {"-p", "x", "-p", "5"}, "error", 0, "", "", "invalid int value: 'x'"},
    {"decimal port", {"-p", "1.5"}, "error", 0, "", "", "invalid int value"},
    {"missing value at end", {"-p"}, "error", 0, "", "", "expected one argument"},
    {"option as value", {"-dir", "-p"}, "error", 0, "", "", "-dir/--dir: expected one argument"},
    {"ambiguous single dash", {"-po", "9"}, "error", 0, "", "", "ambiguous option: -po"},
    {"unrecognised together",
     {"foo", "-x", "-p", "1", "--bar"},
     "error",
     0,
     "",
     "",
     "unrecognized arguments: foo -x --bar"},
    {"unrecognised after good options", {"-p", "1", "extra"}, "error", 0, "", "", "extra"},
};

// GoogleTest names a failing case by this, not by a dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, GivesSettingsOrError) {
    const Case& c = GetParam();
    std::vector<std::string> words{"prog"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const auto parsed = settings::ParseCommandLine(words, "DEF-STATIC", "DEF-SHARED");
    if (c.kind == "ok") {
        ASSERT_TRUE(std::holds_alternative<settings::Settings>(parsed));
        const settings::Settings& s = std::get<settings::Settings>(parsed);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.staticDirectory, c.staticDirectory);
        EXPECT_EQ(s.sharingDirectory, c.sharingDirectory);
    } else if (c.kind == "help") {
        ASSERT_TRUE(std::holds_alternative<settings::HelpRequested>(parsed));
    } else {
        ASSERT_TRUE(std::holds_alternative<settings::CommandLineError>(parsed));
        const std::string& text = std::get<settings::CommandLineError>(parsed).text;
        EXPECT_NE(text.find(c.errorPart), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, CommandLine, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.label;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             }
                             return name;
                         });

TEST(CommandLineText, ErrorIsUsageThenOneLineNamedAfterTheProgramFile) {
    const auto parsed = settings::ParseCommandLine({"/opt/bin/zentiply", "-p", "q"}, "a", "b");
    const std::string& text = std::get<settings::CommandLineError>(parsed).text;
    EXPECT_EQ(text,
              "usage: /opt/bin/zentiply [-h(查看帮助)] [-p(端口号)] [-dir(保存路径)] "
              "[-s(共享路径)]\n"
              "zentiply: error: argument -p/--p/-port/--port: invalid int value: 'q'\n");
}

TEST(CommandLineText, HelpListsEveryNameWithItsPlaceholder) {
    const auto parsed = settings::ParseCommandLine({"./zentiply", "-h"}, "a", "b");
    const std::string& text = std::get<settings::HelpRequested>(parsed).text;
    EXPECT_EQ(text.rfind("usage: ./zentiply [-h(查看帮助)]", 0), 0u) << text;
    EXPECT_NE(text.find("-p PORT, --p PORT, -port PORT, --port PORT"), std::string::npos);
    EXPECT_NE(text.find("-dir STATICDIRECTORY, --dir STATICDIRECTORY"), std::string::npos);
    EXPECT_NE(text.find("-s SHARINGDIRECTORY, --s SHARINGDIRECTORY, -S SHARINGDIRECTORY"),
              std::string::npos);
    EXPECT_NE(text.find("HTTP 服务端口, 示例:\x1b[032m -p 8001 \x1b[0m"), std::string::npos);
    EXPECT_NE(text.find("\x1b[033m自定义参数工具(建议使用反斜杠 \"/\" 号)\x1b[0m --> 使用示例:"
                        "\x1b[032m ./zentiply -p 8001 -s C:\\Users\\XXX\\Sharing \x1b[0m"),
              std::string::npos);
}

TEST(Banner, ShowsEffectiveSettingsWithForwardSlashes) {
    settings::Settings s;
    s.port = 7;
    s.sharingDirectory = "C:\\Users\\me\\Share";
    s.staticDirectory = "D:/save";
    const std::string text = settings::TipsText(s, "zentiply.exe");
    EXPECT_NE(text.find("\t1. port = 7\n\t2. sharingDirectory = C:/Users/me/Share\n"
                        "\t3. staticDirectory = D:/save\n"),
              std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_NE(text.find("若更改配置, 在终端输入\x1b[036m zentiply.exe --h \x1b[0m查看文档...\n"),
              std::string::npos);
}

}  // namespace
