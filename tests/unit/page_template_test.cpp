#include <gtest/gtest.h>

#include "web/index_page.hpp"
#include "web/page_template.hpp"

namespace {

using web::Template;
using web::TemplateValues;

// The whole page: with no names to set apart, it is one piece.
std::string Whole(const Template& page, const TemplateValues& values) {
    std::string text;
    for (const Template::Piece& piece : page.RenderPieces(values, {})) {
        text += piece.text;
    }
    return text;
}

TEST(BuiltInPage, HasTwentyNineLinesAndNoFinalLineEnd) {
    EXPECT_EQ(std::count(INDEX.begin(), INDEX.end(), '\n'), 28);
    EXPECT_NE(INDEX.back(), '\n');
    EXPECT_EQ(INDEX.find('\t'), std::string_view::npos);
    EXPECT_EQ(INDEX.find('\r'), std::string_view::npos);
}

TEST(BuiltInPage, RendersWithoutPreviewAndWithEmptyList) {
    const std::string page = Whole(Template::Parse(INDEX), {});
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<li>"), std::string::npos);
    // Tag lines keep their indentation and line end.
    EXPECT_NE(page.find("            </form>\n            \n        <h1></h1>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("        <ul>\n        \n        </ul>"), std::string::npos) << page;
}

TEST(BuiltInPage, RendersPreviewAndEscapedList) {
    TemplateValues values;
    values.text["imageName"] = "a\"b'<c>&.png";
    values.text["imageURL"] = "/uploads/a%22b'%3Cc%3E&.png";
    values.lists["products"] = {{"/files/x&y.txt", "/x&y.txt"}, {"/files/%3C.txt", "/<.txt"}};
    const std::string page = Whole(Template::Parse(INDEX), values);
    EXPECT_NE(page.find("<h3>已上传文件 --> a&#34;b&#39;&lt;c&gt;&amp;.png</h3>"),
              std::string::npos);
    EXPECT_NE(page.find("<img src=\"/uploads/a%22b&#39;%3Cc%3E&amp;.png\" alt=\"无法显示\""),
              std::string::npos);
    EXPECT_NE(
        page.find("        \n            <li><a href=/files/x&amp;y.txt>/x&amp;y.txt</a></li>\n"
                  "        \n            <li><a href=/files/%3C.txt>/&lt;.txt</a></li>\n"
                  "        \n        </ul>"),
        std::string::npos)
        << page;
}

TEST(Renderer, ConditionalNeedsANonEmptyValue) {
    const Template t = Template::Parse("[{% if v %}yes{% endif %}]");
    EXPECT_EQ(Whole(t, {}), "[]");
    TemplateValues empty;
    empty.text["v"] = "";
    EXPECT_EQ(Whole(t, empty), "[]");
    TemplateValues set;
    set.text["v"] = "x";
    EXPECT_EQ(Whole(t, set), "[yes]");
}

TEST(Renderer, SubstitutionWithOrWithoutSpaces) {
    TemplateValues values;
    values.text["a"] = "1";
    EXPECT_EQ(Whole(Template::Parse("{{a}}-{{ a }}-{{  a}}-{{missing}}."), values), "1-1-1-.");
}

TEST(Renderer, LoopBindsPairMembersInOrder) {
    TemplateValues values;
    values.lists["items"] = {{"k1", "v1"}, {"k2", "v2"}};
    EXPECT_EQ(Whole(Template::Parse("{% for k, v in items %}<{{k}}={{v}}>{% endfor %}"), values),
              "<k1=v1><k2=v2>");
}

TEST(Renderer, RejectsBrokenTemplates) {
    for (const char* bad : {"{% if x %}never closed", "{% endif %}", "{{ a b }}", "{% while x %}",
                            "{{ open", "{% for a in b %}{% endfor %}"}) {
        EXPECT_THROW(Template::Parse(bad), web::TemplateError) << bad;
    }
}

TEST(TemplatePieces, SharedPiecesAndOwnPiecesMakeTheWholePage) {
    const std::vector<std::string> preview{"imageURL", "imageName"};
    TemplateValues shared;
    shared.lists["products"] = {{"/files/a.txt", "/a.txt"}, {"/files/b.txt", "/b.txt"}};
    TemplateValues own = shared;
    own.text["imageName"] = "p.png";
    own.text["imageURL"] = "/uploads/p.png";
    // The built-in page, one where the preview sits inside the loop, and one
    // without a preview at all.
    const std::string inLoop =
        "<ul>{% for u, n in products %}<li>{{n}}{% if imageURL %}*{% endif %}</li>{% endfor %}"
        "</ul>{{ imageName }}";
    for (const std::string& source : {std::string(INDEX), inLoop, std::string("<p>{{x}}</p>")}) {
        const Template page = Template::Parse(source);
        const auto sharedPieces = page.RenderPieces(shared, preview);
        std::string plain;
        std::string mixed;
        for (std::size_t i = 0; i < sharedPieces.size(); ++i) {
            plain += sharedPieces[i].text;
            // Only the preview's pieces are made again for an answer.
            mixed += sharedPieces[i].usesNames ? page.RenderPiece(i, own, preview)
                                               : sharedPieces[i].text;
        }
        EXPECT_EQ(plain, Whole(page, shared)) << source;
        EXPECT_EQ(mixed, Whole(page, own)) << source;
    }
    // In the built-in page only the preview block is an answer's own.
    const auto pieces = Template::Parse(INDEX).RenderPieces(shared, preview);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[1].usesNames);
    EXPECT_NE(pieces[2].text.find("<li><a href=/files/b.txt>/b.txt</a></li>"), std::string::npos);
}

}  // namespace
