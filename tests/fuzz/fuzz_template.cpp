// The page template: any text either parses or is refused cleanly, and what
// a value contributes to a page is always escaped.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/page_template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    web::TemplateValues values;
    values.text["v"] = "<\"'&>";
    values.lists["items"] = {{"<a>", "\"b\""}, {"&", "'"}};
    try {
        const web::Template parsed = web::Template::Parse(source);
        (void)parsed.Render(values);
    } catch (const web::TemplateError&) {
    }
    // A value substituted into a fixed frame never brings its own markup.
    const web::Template frame = web::Template::Parse("[{{ v }}]");
    web::TemplateValues hostile;
    hostile.text["v"] = source;
    const std::string page = frame.Render(hostile);
    if (page.find_first_of("<>\"'", 1) != std::string::npos)
        std::abort();
    return 0;
}
