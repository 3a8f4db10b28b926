#include "web/page_template.hpp"

#include <algorithm>

#include "platform/paths.hpp"
#include "util/text.hpp"
#include "util/text_file.hpp"

namespace web {

struct Template::Node {
    enum class Kind { kText, kVariable, kIf, kFor };
    Kind kind = Kind::kText;
    std::string text;           // kText: the text; otherwise the variable or list name
    std::string first, second;  // kFor: the loop names
    std::vector<Node> children;
};

namespace {

using Node = Template::Node;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Splits the inside of a "{% ... %}" tag into words, a comma standing alone.
std::vector<std::string> TagWords(std::string_view inside) {
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            words.push_back(current);
            current.clear();
        }
    };
    for (char c : inside) {
        if (c == ' ' || c == '\t' || c == '\n') {
            flush();
        } else if (c == ',') {
            flush();
            words.emplace_back(",");
        } else {
            current += c;
        }
    }
    flush();
    return words;
}

bool IsName(const std::string& word) {
    if (word.empty() || (word[0] >= '0' && word[0] <= '9')) {
        return false;
    }
    for (char c : word) {
        if (!IsNameChar(c)) {
            return false;
        }
    }
    return true;
}

struct Scope {
    const TemplateValues& values;
    std::vector<std::pair<const Node*, const std::pair<std::string, std::string>*>> loops;

    const std::string* Lookup(const std::string& name) const {
        for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
            if (it->first->first == name)
                return &it->second->first;
            if (it->first->second == name)
                return &it->second->second;
        }
        auto found = values.text.find(name);
        return found == values.text.end() ? nullptr : &found->second;
    }
};

void RenderNodes(const std::vector<Node>& nodes, Scope& scope, std::string& out);

void RenderNode(const Node& node, Scope& scope, std::string& out) {
    switch (node.kind) {
        case Node::Kind::kText:
            out += node.text;
            break;
        case Node::Kind::kVariable:
            if (const std::string* value = scope.Lookup(node.text)) {
                util::AppendHtmlEscaped(out, *value);
            }
            break;
        case Node::Kind::kIf: {
            const std::string* value = scope.Lookup(node.text);
            bool truthy = value && !value->empty();
            if (!value) {
                auto list = scope.values.lists.find(node.text);
                truthy = list != scope.values.lists.end() && list->second.size > 0;
            }
            if (truthy) {
                RenderNodes(node.children, scope, out);
            }
            break;
        }
        case Node::Kind::kFor: {
            auto list = scope.values.lists.find(node.text);
            if (list == scope.values.lists.end()) {
                break;
            }
            // One pair, refilled for each item, keeps its strings' room.
            std::pair<std::string, std::string> pair;
            for (std::size_t i = 0; i < list->second.size; ++i) {
                list->second.at(i, pair.first, pair.second);
                scope.loops.emplace_back(&node, &pair);
                RenderNodes(node.children, scope, out);
                scope.loops.pop_back();
            }
            break;
        }
    }
}

void RenderNodes(const std::vector<Node>& nodes, Scope& scope, std::string& out) {
    for (const Node& node : nodes) {
        RenderNode(node, scope, out);
    }
}

bool Uses(const Node& node, const std::vector<std::string>& names) {
    auto named = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (node.kind == Node::Kind::kText) {
        return false;
    }
    if (named(node.text) || named(node.first) || named(node.second)) {
        return true;
    }
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const Node& child) { return Uses(child, names); });
}

}  // namespace

Template Template::Parse(std::string_view source) {
    std::vector<Node> root;
    // Open blocks: where their children go and which end tag closes them.
    std::vector<std::pair<std::vector<Node>*, std::string>> stack{{&root, ""}};
    std::size_t pos = 0;
    auto addText = [&](std::string_view text) {
        if (text.empty())
            return;
        auto& nodes = *stack.back().first;
        if (!nodes.empty() && nodes.back().kind == Node::Kind::kText) {
            nodes.back().text += text;
        } else {
            nodes.push_back(Node{Node::Kind::kText, std::string(text), {}, {}, {}});
        }
    };
    while (pos < source.size()) {
        const std::size_t var = source.find("{{", pos);
        const std::size_t tag = source.find("{%", pos);
        const std::size_t next = std::min(var, tag);
        if (next == std::string_view::npos) {
            addText(source.substr(pos));
            break;
        }
        addText(source.substr(pos, next - pos));
        const bool isVar = next == var;
        const std::size_t close = source.find(isVar ? "}}" : "%}", next + 2);
        if (close == std::string_view::npos) {
            throw TemplateError("unclosed tag");
        }
        const std::string_view inside = source.substr(next + 2, close - next - 2);
        pos = close + 2;
        auto& nodes = *stack.back().first;
        if (isVar) {
            const std::string name(util::TrimBlanks(inside));
            if (!IsName(name)) {
                throw TemplateError("bad variable: " + name);
            }
            nodes.push_back(Node{Node::Kind::kVariable, name, {}, {}, {}});
            continue;
        }
        const std::vector<std::string> words = TagWords(inside);
        if (words.size() == 2 && words[0] == "if" && IsName(words[1])) {
            nodes.push_back(Node{Node::Kind::kIf, words[1], {}, {}, {}});
            stack.emplace_back(&nodes.back().children, "endif");
        } else if (words.size() == 6 && words[0] == "for" && IsName(words[1]) && words[2] == "," &&
                   IsName(words[3]) && words[4] == "in" && IsName(words[5])) {
            nodes.push_back(Node{Node::Kind::kFor, words[5], words[1], words[3], {}});
            stack.emplace_back(&nodes.back().children, "endfor");
        } else if (words.size() == 1 && stack.size() > 1 && words[0] == stack.back().second) {
            stack.pop_back();
        } else {
            throw TemplateError("bad tag: " + std::string(inside));
        }
    }
    if (stack.size() != 1) {
        throw TemplateError("unclosed block");
    }
    Template result;
    result.nodes_ = std::make_shared<const std::vector<Node>>(std::move(root));
    return result;
}

namespace {

// Room for the loop's text at once: a page of 100,000 links grown by
// doubling would copy itself several times over.
void MakeRoomFor(const Template::Node& node, const TemplateValues& values, std::string& text) {
    if (node.kind == Template::Node::Kind::kFor) {
        if (auto list = values.lists.find(node.text); list != values.lists.end()) {
            text.reserve(text.size() + 4096 + list->second.size * 160);
        }
    }
}

}  // namespace

std::vector<Template::Piece> Template::RenderPieces(const TemplateValues& values,
                                                    const std::vector<std::string>& names) const {
    std::vector<Piece> pieces;
    if (!nodes_) {
        return pieces;
    }
    Scope scope{values, {}};
    for (const Node& node : *nodes_) {
        const bool uses = Uses(node, names);
        if (uses || pieces.empty() || pieces.back().usesNames) {
            pieces.push_back(Piece{uses, {}});
        }
        std::string& text = pieces.back().text;
        MakeRoomFor(node, values, text);
        RenderNode(node, scope, text);
    }
    return pieces;
}

std::string Template::RenderPiece(std::size_t index, const TemplateValues& values,
                                  const std::vector<std::string>& names) const {
    std::string text;
    if (!nodes_) {
        return text;
    }
    Scope scope{values, {}};
    std::size_t piece = 0;
    bool begun = false;
    bool lastUses = false;
    for (const Node& node : *nodes_) {
        const bool uses = Uses(node, names);
        if (begun && (uses || lastUses)) {
            ++piece;
        }
        begun = true;
        lastUses = uses;
        if (piece == index) {
            MakeRoomFor(node, values, text);
            RenderNode(node, scope, text);
        } else if (piece > index) {
            break;
        }
    }
    return text;
}

PairSource::PairSource(PairList pairs) {
    auto held = std::make_shared<const PairList>(std::move(pairs));
    size = held->size();
    at = [held](std::size_t index, std::string& first, std::string& second) {
        first = (*held)[index].first;
        second = (*held)[index].second;
    };
}

PageTemplates::PageTemplates(std::string folder) : folder_(std::move(folder)) {}

std::string PageTemplates::PathOf(const std::string& name) const {
    return platform::JoinPath(folder_, name);
}

void PageTemplates::FallBackTo(const std::string& name, std::string_view builtIn) {
    std::lock_guard<std::mutex> lock(mutex_);
    builtIns_[name] = std::string(builtIn);
}

Template PageTemplates::Get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = loaded_.find(name);
    if (found == loaded_.end()) {
        const std::string path = PathOf(name);
        const auto bytes = util::ReadFileBytes(path);
        if (bytes) {
            found = loaded_.emplace(name, Template::Parse(util::NormaliseLineEnds(*bytes))).first;
        } else if (const auto builtIn = builtIns_.find(name); builtIn != builtIns_.end()) {
            found = loaded_.emplace(name, Template::Parse(builtIn->second)).first;
        } else {
            throw TemplateError("无法读取页面模板 " + path);
        }
    }
    return found->second;
}

Template PageTemplates::GetOr(const std::string& name, std::string_view builtIn) {
    try {
        return Get(name);
    } catch (const TemplateError&) {
        return Template::Parse(builtIn);
    }
}

}  // namespace web
