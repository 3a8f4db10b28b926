#include "settings/command_line.hpp"

#include <cctype>
#include <limits>
#include <string_view>

#include "util/text.hpp"

namespace settings {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A word that cannot be an option's value because it reads as an option.
bool LooksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !IsNegativeNumber(word) &&
           word.find(' ') == std::string::npos;
}

}  // namespace

bool IsNegativeNumber(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') {
        return false;
    }
    std::size_t i = 1;
    std::size_t digitsBefore = 0;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) {
        ++i;
        ++digitsBefore;
    }
    if (i == word.size()) {
        return digitsBefore > 0;
    }
    if (word[i] != '.') {
        return false;
    }
    ++i;
    std::size_t digitsAfter = 0;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) {
        ++i;
        ++digitsAfter;
    }
    return i == word.size() && digitsAfter > 0;
}

std::optional<long long> ParseWholeNumber(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    const auto digits = util::DecimalNumber(std::string_view(text).substr(begin, end - begin));
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                 : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (!digits || *digits > limit) {
        return std::nullopt;
    }
    const unsigned long long value = *digits;
    if (negative) {
        return value == limit ? std::numeric_limits<long long>::min()
                              : -static_cast<long long>(value);
    }
    return static_cast<long long>(value);
}

Parser::Parser(std::string programName, std::string usage, std::string description)
    : programName_(std::move(programName)),
      usage_(std::move(usage)),
      description_(std::move(description)) {}

void Parser::AddOption(Option option) {
    options_.push_back(std::move(option));
}

const Option* Parser::FindExact(const std::string& name) const {
    for (const Option& option : options_) {
        for (const std::string& candidate : option.names) {
            if (candidate == name) {
                return &option;
            }
        }
    }
    return nullptr;
}

std::string Parser::NamesOf(const Option& option) {
    std::string joined;
    for (const std::string& name : option.names) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += name;
    }
    return joined;
}

std::string Parser::Ambiguous(const std::string& word, const std::vector<std::string>& names) {
    std::string message = "ambiguous option: " + word + " could match ";
    for (std::size_t k = 0; k < names.size(); ++k) {
        message += (k ? ", " : "") + names[k];
    }
    return message;
}

// "--port=80", "-p=80", "--po=80": the name before "=" exactly, or as the
// prefix of exactly one name.
Parser::WordMatch Parser::MatchJoined(const std::string& word, std::size_t eq) const {
    const std::string name = word.substr(0, eq);
    const Option* option = FindExact(name);
    if (!option) {
        std::vector<std::string> names;
        for (const Option& candidate : options_) {
            for (const std::string& n : candidate.names) {
                if (StartsWith(n, name)) {
                    option = &candidate;
                    names.push_back(n);
                }
            }
        }
        if (names.size() > 1) {
            return {std::nullopt, Ambiguous(name, names)};
        }
    }
    if (!option) {
        return {};
    }
    return {Match{option, word.substr(eq + 1)}, std::nullopt};
}

// "-p8001" (a one-letter name with its value attached) and every name that
// begins with the whole word ("--h", "-di"); exactly one may fit.
Parser::WordMatch Parser::MatchAbbreviated(const std::string& word) const {
    std::vector<Match> candidates;
    std::vector<std::string> names;
    if (word[1] != '-') {
        if (const Option* oneLetter = FindExact(word.substr(0, 2))) {
            candidates.push_back({oneLetter, word.substr(2)});
            names.push_back(word.substr(0, 2));
        }
    }
    for (const Option& candidate : options_) {
        for (const std::string& n : candidate.names) {
            if (StartsWith(n, word)) {
                candidates.push_back({&candidate, std::nullopt});
                names.push_back(n);
            }
        }
    }
    if (candidates.size() > 1) {
        return {std::nullopt, Ambiguous(word, names)};
    }
    if (candidates.empty()) {
        return {};
    }
    return {candidates.front(), std::nullopt};
}

Parser::WordMatch Parser::MatchWord(const std::string& word) const {
    if (const Option* exact = FindExact(word)) {
        return {Match{exact, std::nullopt}, std::nullopt};
    }
    if (const std::size_t eq = word.find('='); eq != std::string::npos) {
        return MatchJoined(word, eq);
    }
    if (IsNegativeNumber(word)) {
        return {};
    }
    return MatchAbbreviated(word);
}

std::optional<Outcome> Parser::Apply(const Match& match, const std::vector<std::string>& words,
                                     std::size_t& next) const {
    auto error = [](std::string message) {
        return Outcome{Outcome::Kind::kError, std::move(message)};
    };
    const Option& option = *match.option;
    if (option.metavar.empty()) {
        if (match.explicitValue) {
            return error("argument " + NamesOf(option) + ": ignored explicit argument '" +
                         *match.explicitValue + "'");
        }
        if (option.isHelp) {
            return Outcome{Outcome::Kind::kHelp, {}};
        }
        if (option.store) {
            option.store({});
        }
        return std::nullopt;
    }
    std::string value;
    if (match.explicitValue) {
        value = *match.explicitValue;
    } else if (next < words.size() && !LooksLikeOption(words[next])) {
        value = words[next++];
    } else {
        return error("argument " + NamesOf(option) + ": expected one argument");
    }
    if (option.store) {
        if (auto problem = option.store(value)) {
            return error("argument " + NamesOf(option) + ": " + *problem);
        }
    }
    return std::nullopt;
}

Outcome Parser::Parse(const std::vector<std::string>& words) const {
    std::vector<std::string> unrecognized;
    bool optionsEnded = false;
    std::size_t next = 0;
    while (next < words.size()) {
        const std::string& word = words[next++];
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            unrecognized.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const WordMatch found = MatchWord(word);
        if (found.error) {
            return Outcome{Outcome::Kind::kError, *found.error};
        }
        if (!found.match) {
            unrecognized.push_back(word);
            continue;
        }
        if (auto ended = Apply(*found.match, words, next)) {
            return *ended;
        }
    }
    if (!unrecognized.empty()) {
        std::string message = "unrecognized arguments:";
        for (const std::string& word : unrecognized) {
            message += ' ';
            message += word;
        }
        return Outcome{Outcome::Kind::kError, message};
    }
    return Outcome{};
}

std::string Parser::UsageLine() const {
    return "usage: " + usage_ + "\n";
}

std::string Parser::HelpText() const {
    constexpr std::size_t kHelpColumn = 24;
    std::string text = UsageLine();
    text += "\n" + description_ + "\n\noptions:\n";
    for (const Option& option : options_) {
        std::string invocation;
        for (const std::string& name : option.names) {
            if (!invocation.empty()) {
                invocation += ", ";
            }
            invocation += name;
            if (!option.metavar.empty()) {
                invocation += ' ' + option.metavar;
            }
        }
        std::string line = "  " + invocation;
        if (line.size() + 2 <= kHelpColumn) {
            line.append(kHelpColumn - line.size(), ' ');
        } else {
            line += '\n';
            line.append(kHelpColumn, ' ');
        }
        text += line + option.help + "\n";
    }
    return text;
}

std::string Parser::ErrorText(const std::string& message) const {
    return UsageLine() + programName_ + ": error: " + message + "\n";
}

}  // namespace settings
