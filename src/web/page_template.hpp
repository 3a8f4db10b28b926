// The page template language: "{{ name }}" substitutions (HTML-escaped),
// "{% if name %}...{% endif %}" and "{% for a, b in list %}...{% endfor %}"
// over a list of pairs. Tags produce nothing; all other text is copied.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

class TemplateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using PairList = std::vector<std::pair<std::string, std::string>>;

// A list of pairs for "{% for %}": its length and how to make item `index`,
// so a list of 100,000 links never has to exist as 200,000 strings at once.
struct PairSource {
    using Fill = std::function<void(std::size_t index, std::string& first, std::string& second)>;

    PairSource() = default;
    PairSource(std::size_t count, Fill fill) : size(count), at(std::move(fill)) {}
    // A list held by the source itself.
    PairSource(PairList pairs);
    PairSource(std::initializer_list<std::pair<std::string, std::string>> pairs)
        : PairSource(PairList(pairs)) {}

    std::size_t size = 0;
    Fill at;
};

struct TemplateValues {
    // Absent names render as nothing and count as false.
    std::map<std::string, std::string> text;
    std::map<std::string, PairSource> lists;
};

class Template {
  public:
    // Throws TemplateError for an unknown, unclosed or unbalanced tag.
    static Template Parse(std::string_view source);

    // The page in pieces, so that what stays the same from answer to answer
    // is made once: each run of top-level nodes that uses none of `names` is
    // one piece, and each top-level node that uses one of them is one. The
    // pieces of one template and one set of names line up whatever the
    // values, so pieces of several renderings can be put together; with no
    // names the page is one piece.
    struct Piece {
        bool usesNames = false;
        std::string text;
    };
    std::vector<Piece> RenderPieces(const TemplateValues& values,
                                    const std::vector<std::string>& names) const;
    // Piece `index` of RenderPieces alone.
    std::string RenderPiece(std::size_t index, const TemplateValues& values,
                            const std::vector<std::string>& names) const;

    struct Node;

  private:
    std::shared_ptr<const std::vector<Node>> nodes_;
};

// Templates read from a folder once, at their first use, and kept for the
// rest of the run. A template that cannot be read is tried again next time,
// unless it has a built-in text to fall back to.
class PageTemplates {
  public:
    explicit PageTemplates(std::string folder);
    // From now on the template `name` is `builtIn` whenever its file cannot
    // be read: for a folder that could not be given the file.
    void FallBackTo(const std::string& name, std::string_view builtIn);
    // Throws when the template cannot be read or parsed.
    Template Get(const std::string& name);
    // As Get, but `builtIn` (not kept) where the file cannot be read or is
    // no template.
    Template GetOr(const std::string& name, std::string_view builtIn);
    // The file the template `name` is read from.
    std::string PathOf(const std::string& name) const;

  private:
    std::string folder_;
    std::mutex mutex_;
    std::map<std::string, Template> loaded_;
    std::map<std::string, std::string, std::less<>> builtIns_;
};

}  // namespace web
