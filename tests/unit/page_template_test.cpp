#include <gtest/gtest.h>

#include "web/index_page.hpp"
#include "web/page_template.hpp"

namespace {

using web::Template;
using web::TemplateValues;

TEST(BuiltInPage, HasTwentyNineLinesAndNoFinalLineEnd) {
    EXPECT_EQ(std::count(INDEX.begin(), INDEX.end(), '\n'), 28);
    EXPECT_NE(INDEX.back(), '\n');
    EXPECT_EQ(INDEX.find('\t'), std::string_view::npos);
    EXPECT_EQ(INDEX.find('\r'), std::string_view::npos);
}

TEST(BuiltInPage, RendersWithoutPreviewAndWithEmptyList) {
    const std::string page = Template::Parse(INDEX).Render({});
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
    const std::string page = Template::Parse(INDEX).Render(values);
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
    EXPECT_EQ(t.Render({}), "[]");
    TemplateValues empty;
    empty.text["v"] = "";
    EXPECT_EQ(t.Render(empty), "[]");
    TemplateValues set;
    set.text["v"] = "x";
    EXPECT_EQ(t.Render(set), "[yes]");
}

TEST(Renderer, SubstitutionWithOrWithoutSpaces) {
    TemplateValues values;
    values.text["a"] = "1";
    EXPECT_EQ(Template::Parse("{{a}}-{{ a }}-{{  a}}-{{missing}}.").Render(values), "1-1-1-.");
}

TEST(Renderer, LoopBindsPairMembersInOrder) {
    TemplateValues values;
    values.lists["items"] = {{"k1", "v1"}, {"k2", "v2"}};
    EXPECT_EQ(Template::Parse("{% for k, v in items %}<{{k}}={{v}}>{% endfor %}").Render(values),
              "<k1=v1><k2=v2>");
}

TEST(Renderer, RejectsBrokenTemplates) {
    for (const char* bad : {"{% if x %}never closed", "{% endif %}", "{{ a b }}", "{% while x %}",
                            "{{ open", "{% for a in b %}{% endfor %}"}) {
        EXPECT_THROW(Template::Parse(bad), web::TemplateError) << bad;
    }
}

}  // namespace
