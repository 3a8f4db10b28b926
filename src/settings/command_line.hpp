// A small command-line parser: several names per option, values as the next
// word, after "=" or attached to a one-letter name, unique prefixes of long
// names, a generated help screen and one-line error reports.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace settings {

struct Option {
    std::vector<std::string> names;
    // Placeholder shown after each name in the help; empty for an option
    // without a value.
    std::string metavar;
    std::string help;
    // Receives every value given for the option, in order; returns an error
    // text to reject it.
    std::function<std::optional<std::string>(const std::string&)> store;
    bool isHelp = false;
};

struct Outcome {
    enum class Kind { kParsed, kHelp, kError };
    Kind kind = Kind::kParsed;
    // For kError: the message, without the program name.
    std::string error;
};

class Parser {
  public:
    Parser(std::string programName, std::string usage, std::string description);

    void AddOption(Option option);

    // Handles `words` (the command line without its first word) from left
    // to right, calling each option's `store` as it is reached.
    Outcome Parse(const std::vector<std::string>& words) const;

    // "usage: " and the usage text, with a line end.
    std::string UsageLine() const;
    // The whole help screen.
    std::string HelpText() const;
    // The usage line followed by "<program>: error: <message>".
    std::string ErrorText(const std::string& message) const;

  private:
    struct Match {
        const Option* option = nullptr;
        std::optional<std::string> explicitValue;
    };
    // What a word that begins with "-" names: a match, nothing (an
    // unrecognized word), or an error that ends the parse.
    struct WordMatch {
        std::optional<Match> match;
        std::optional<std::string> error;
    };
    const Option* FindExact(const std::string& name) const;
    WordMatch MatchWord(const std::string& word) const;
    WordMatch MatchJoined(const std::string& word, std::size_t eq) const;
    WordMatch MatchAbbreviated(const std::string& word) const;
    // Takes the option's value (from the match or the next word) and stores
    // it; an error text, or nothing.
    std::optional<Outcome> Apply(const Match& match, const std::vector<std::string>& words,
                                 std::size_t& next) const;
    static std::string Ambiguous(const std::string& word, const std::vector<std::string>& names);
    static std::string NamesOf(const Option& option);

    std::string programName_;
    std::string usage_;
    std::string description_;
    std::vector<Option> options_;
};

// True for "-5", "-1.5" and "-.5": words that stand for negative numbers.
bool IsNegativeNumber(const std::string& word);

// The signed whole number in `text`, blanks around it ignored; nullopt when
// it is not one (or does not fit 64 bits).
std::optional<long long> ParseWholeNumber(const std::string& text);

}  // namespace settings
