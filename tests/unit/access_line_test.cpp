// The operator's line of an answered request.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "server/access_line.hpp"

namespace {

std::string Line(const http::AccessRecord& record) {
    std::string date;
    server::AppendLogDate(date, record.when);
    std::string line;
    server::AppendAccessLine(line, record, date);
    return line;
}

// The line of a request whose target has nothing percent-encoded, so its
// decoded path is the target itself.
std::string LineOfTarget(http::AccessRecord record) {
    record.path = record.target;
    return Line(record);
}

TEST(AccessLine, LineIsCommonLogFormatWithTheTargetEscaped) {
    http::AccessRecord record;
    record.client = "127.0.0.3";
    record.when = 0;
    record.method = "GET";
    record.target = "/files/a b.txt";
    record.version = 11;
    record.status = 200;
    record.bytes = 1234;
    const std::string line = LineOfTarget(record);
    EXPECT_TRUE(std::regex_search(
        line,
        std::regex(R"(^127\.0\.0\.3 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\])")))
        << line;
    EXPECT_EQ(line.substr(line.find(']')), "] \"GET /files/a b.txt HTTP/1.1\" 200 1234");

    record.bytes = 0;
    record.version = 10;
    const std::string controls("/\x1b[2J\r\n\"\\\x7f", 10);
    record.target = controls;
    const std::string hostile = LineOfTarget(record);
    EXPECT_EQ(hostile.substr(hostile.find(']')),
              "] \"GET /\\x1b[2J\\x0d\\x0a\\x22\\x5c\\x7f HTTP/1.0\" 200 -");
    // C1 controls (U+009B is CSI to a terminal) and bytes that are no UTF-8
    // are escaped too; other UTF-8 text stays readable.
    record.target =
        "/\xc2\x9b"
        "2J/\x9b/\xff/\xe4\xb8\xad/\xc2\xa0";
    const std::string c1 = LineOfTarget(record);
    EXPECT_EQ(c1.substr(c1.find(']')),
              "] \"GET /\\xc2\\x9b"
              "2J/\\x9b/\\xff/\xe4\xb8\xad/\xc2\xa0 HTTP/1.0\" 200 -");
    // The bidirectional controls (the override U+202E, the isolate U+2067,
    // the mark U+200E) would reorder what follows them on the operator's
    // screen.
    record.target =
        "/txt.\xe2\x80\xae"
        "exe/\xe2\x81\xa7"
        "x/\xe2\x80\x8e";
    const std::string bidi = LineOfTarget(record);
    EXPECT_EQ(bidi.substr(bidi.find(']')),
              "] \"GET /txt.\\xe2\\x80\\xaeexe/\\xe2\\x81\\xa7x/\\xe2\\x80\\x8e HTTP/1.0\" 200 -");
}

TEST(AccessLine, ShowsTheDecodedPathWhenItIsTextAndMarksAnAnswerCutShort) {
    http::AccessRecord record;
    record.client = "127.0.0.3";
    record.method = "GET";
    record.status = 200;
    struct Case {
        const char* target;
        const char* path;
        const char* query;
        const char* shown;
    };
    const Case cases[] = {
        {"/files/%E5%81%87.mp4", "/files/\xe5\x81\x87.mp4", "", "/files/\xe5\x81\x87.mp4"},
        {"/files/a%20b?x=%41", "/files/a b", "x=%41", "/files/a b?x=%41"},
        // Decoded controls are escaped like any client text.
        {"/files/%0A%1B[2J", "/files/\n\x1b[2J", "", "/files/\\x0a\\x1b[2J"},
        // No UTF-8 once decoded, or not a path: the target as sent.
        {"/files/%FF", "/files/\xff", "", "/files/%FF"},
        {"*", "*", "", "*"},
    };
    for (const Case& c : cases) {
        record.target = c.target;
        record.path = c.path;
        record.query = c.query;
        const std::string line = Line(record);
        EXPECT_EQ(line.substr(line.find('"')),
                  std::string("\"GET ") + c.shown + " HTTP/1.1\" 200 -")
            << c.target;
    }
    record.target = record.path = "/files/big.iso";
    record.query = "";
    record.bytes = 97000000;
    record.whole = false;
    const std::string cut = Line(record);
    EXPECT_EQ(cut.substr(cut.find('"')), "\"GET /files/big.iso HTTP/1.1\" 200 97000000 中断");
}

}  // namespace
