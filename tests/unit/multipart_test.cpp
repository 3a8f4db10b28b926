#include <gtest/gtest.h>

#include "web/form.hpp"
#include "web/multipart.hpp"

namespace {

struct Recorded {
    std::string name;
    std::optional<std::string> filename;
    std::string data;
    bool ended = false;
};

class Recorder : public web::MultipartSink {
  public:
    void OnPartBegin(const web::PartHeader& header) override {
        parts.push_back({header.name, header.filename, {}, false});
    }
    void OnPartData(const char* data, std::size_t size) override {
        parts.back().data.append(data, size);
    }
    void OnPartEnd() override { parts.back().ended = true; }
    std::vector<Recorded> parts;
};

const std::string kBoundary = "----WebKitFormBoundaryAbC123";

std::string Body() {
    return "preamble to ignore\r\n"
           "--" +
           kBoundary +
           "\r\n"
           "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\dir\\a "
           "\\\"q\\\".bin\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n"
           "line1\r\n--not-the-boundary\r\n\r\n--" +
           kBoundary.substr(0, 10) +
           "x\r\n"
           "\r\n--" +
           kBoundary +
           "\r\n"
           "Content-Disposition: form-data; name=data\r\n\r\n"
           "你好\r\n"
           "--" +
           kBoundary + "--\r\nepilogue";
}

void ExpectParts(const std::vector<Recorded>& parts) {
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, std::optional<std::string>("C:\\dir\\a \"q\".bin"));
    EXPECT_EQ(parts[0].data,
              "line1\r\n--not-the-boundary\r\n\r\n--" + kBoundary.substr(0, 10) + "x\r\n");
    EXPECT_TRUE(parts[0].ended);
    EXPECT_EQ(parts[1].name, "data");
    EXPECT_FALSE(parts[1].filename.has_value());
    EXPECT_EQ(parts[1].data, "你好");
    EXPECT_TRUE(parts[1].ended);
}

TEST(Multipart, WholeBodyAtOnce) {
    Recorder recorder;
    web::MultipartParser parser(kBoundary, recorder);
    const std::string body = Body();
    parser.Feed(body.data(), body.size());
    EXPECT_TRUE(parser.Done());
    parser.Finish();
    ExpectParts(recorder.parts);
}

TEST(Multipart, OneByteAtATime) {
    Recorder recorder;
    web::MultipartParser parser(kBoundary, recorder);
    for (char c : Body()) {
        parser.Feed(&c, 1);
    }
    parser.Finish();
    ExpectParts(recorder.parts);
}

TEST(Multipart, EverySplitIntoTwoAndThreePieces) {
    const std::string body = Body();
    for (std::size_t a = 0; a <= body.size(); ++a) {
        for (std::size_t b = a; b <= body.size(); b += 7) {
            Recorder recorder;
            web::MultipartParser parser(kBoundary, recorder);
            parser.Feed(body.data(), a);
            parser.Feed(body.data() + a, b - a);
            parser.Feed(body.data() + b, body.size() - b);
            ASSERT_TRUE(parser.Done()) << a << " " << b;
            ExpectParts(recorder.parts);
            if (testing::Test::HasFailure()) {
                FAIL() << "split at " << a << " and " << b;
            }
        }
    }
}

TEST(Multipart, TruncatedBodyNeverEndsTheOpenPart) {
    const std::string body = Body();
    const std::size_t cut = body.find("line1") + 3;
    Recorder recorder;
    web::MultipartParser parser(kBoundary, recorder);
    parser.Feed(body.data(), cut);
    EXPECT_FALSE(parser.Done());
    EXPECT_THROW(parser.Finish(), web::MultipartError);
    ASSERT_EQ(recorder.parts.size(), 1u);
    EXPECT_FALSE(recorder.parts[0].ended);
}

TEST(Multipart, MalformedBodiesAreRefused) {
    const std::vector<std::string> bad = {
        "--" + kBoundary + "X\r\n",                           // junk after delimiter
        "--" + kBoundary + "\r\nno colon line\r\n\r\ndata",   // no disposition
        "--" + kBoundary + "-x",                              // broken close
        "--" + kBoundary + "\r\n" + std::string(20000, 'h'),  // endless header
    };
    for (const std::string& body : bad) {
        Recorder recorder;
        web::MultipartParser parser(kBoundary, recorder);
        EXPECT_THROW(
            {
                parser.Feed(body.data(), body.size());
                parser.Finish();
            },
            web::MultipartError)
            << body.substr(0, 60);
    }
}

TEST(Multipart, EmptyFileNameIsAFileAndMissingFileNameIsAField) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\n"
        "\r\n--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nv\r\n--b--";
    Recorder recorder;
    web::MultipartParser parser("b", recorder);
    parser.Feed(body.data(), body.size());
    parser.Finish();
    ASSERT_EQ(recorder.parts.size(), 2u);
    EXPECT_EQ(recorder.parts[0].filename, std::optional<std::string>(""));
    EXPECT_FALSE(recorder.parts[1].filename.has_value());
}

TEST(Multipart, ExtendedFileNameAndPercentLeftLiteral) {
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a%22b.txt\"\r\n\r\nx\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"; "
        "filename*=UTF-8''%E4%B8%AD.txt\r\n\r\ny\r\n--b--";
    Recorder recorder;
    web::MultipartParser parser("b", recorder);
    parser.Feed(body.data(), body.size());
    ASSERT_EQ(recorder.parts.size(), 2u);
    EXPECT_EQ(recorder.parts[0].filename, std::optional<std::string>("a%22b.txt"));
    EXPECT_EQ(recorder.parts[1].filename, std::optional<std::string>("中.txt"));
}

TEST(Multipart, BoundaryFromContentType) {
    EXPECT_EQ(web::MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(web::MultipartBoundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
    EXPECT_FALSE(web::MultipartBoundary("multipart/form-data"));
    EXPECT_FALSE(web::MultipartBoundary("application/x-www-form-urlencoded"));
    EXPECT_FALSE(web::MultipartBoundary("multipart/form-data; boundary="));
}

}  // namespace
