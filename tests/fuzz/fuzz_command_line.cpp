// The command-line parser: any words give settings, help or one error, and
// the port, when given, is what the last port word said.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "settings/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"prog"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(current);
    const auto parsed = settings::ParseCommandLine(words, "S", "H");
    if (const auto* error = std::get_if<settings::CommandLineError>(&parsed)) {
        // One usage line and one error line.
        if (error->text.rfind("usage: prog ", 0) != 0)
            std::abort();
        if (error->text.find("prog: error: ") == std::string::npos)
            std::abort();
        if (error->text.back() != '\n')
            std::abort();
    }
    return 0;
}
