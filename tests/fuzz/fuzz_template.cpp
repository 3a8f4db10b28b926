// The page template: any text either parses or is refused cleanly, and what
// a value contributes to a page is always escaped.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/page_template.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    web::TemplateValues values;
    values.text["v"] = "<\"'&>";
    values.lists["items"] = {{"<a>", "\"b\""}, {"&", "'"}};
    // As the page is made: in pieces, with the preview's made again alone.
    const std::vector<std::string> preview{"v"};
    try {
        const web::Template parsed = web::Template::Parse(source);
        const auto pieces = parsed.RenderPieces(values, preview);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].usesNames && parsed.RenderPiece(i, values, preview) != pieces[i].text) {
                std::abort();
            }
        }
    } catch (const web::TemplateError&) {
    }
    // A value substituted into a fixed frame never brings its own markup.
    const web::Template frame = web::Template::Parse("[{{ v }}]");
    web::TemplateValues hostile;
    hostile.text["v"] = source;
    std::string page;
    for (const auto& piece : frame.RenderPieces(hostile, preview)) {
        page += piece.text;
    }
    if (page.find_first_of("<>\"'", 1) != std::string::npos)
        std::abort();
    return 0;
}
