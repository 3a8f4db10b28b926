// The engine's file answer over a real file: validators, conditions and
// ranges decide the status, and every answer about the file carries its
// validators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "http/serve_content.hpp"

namespace {

namespace fs = std::filesystem;

class ServeContentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Named after the test: CTest runs the tests of a file at once.
        path_ = fs::temp_directory_path() /
                (std::string("serve-content-") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ofstream(path_, std::ios::binary) << std::string(1000, 'x');
    }
    void TearDown() override { fs::remove(path_); }

    http::Response Answer(const std::vector<std::pair<http::Field, std::string>>& headers) {
        fields_.clear();
        for (const auto& [field, value] : headers) {
            fields_.insert(field, value);
        }
        http::Request request;
        request.headers = &fields_;
        std::error_code ec;
        platform::InputFile file = platform::InputFile::Open(path_.string(), ec);
        EXPECT_FALSE(ec) << ec.message();
        return http::ServeContent(request, std::move(file),
                                  {"text/plain; charset=utf-8", "inline; filename=\"a.txt\"", "a"});
    }

    static std::optional<std::string> HeaderOf(const http::Response& response,
                                               const std::string& name) {
        for (const auto& [key, value] : response.headers) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    }

    fs::path path_;
    http::Fields fields_;
};

TEST_F(ServeContentTest, ConditionsAndRangesChooseTheAnswer) {
    const std::string tag = *HeaderOf(Answer({}), "ETag");
    const std::string modified = *HeaderOf(Answer({}), "Last-Modified");
    struct Case {
        const char* what;
        std::vector<std::pair<http::Field, std::string>> headers;
        http::Status status;
        std::uint64_t offset;
        std::uint64_t length;  // of the body; 0 with no file body
    };
    using F = http::Field;
    using S = http::Status;
    const std::vector<Case> cases = {
        {"plain", {}, S::ok, 0, 1000},
        {"a range", {{F::range, "bytes=10-19"}}, S::partial_content, 10, 10},
        {"a suffix range", {{F::range, "bytes=-100"}}, S::partial_content, 900, 100},
        {"past the end", {{F::range, "bytes=1000-"}}, S::range_not_satisfiable, 0, 0},
        {"two ranges", {{F::range, "bytes=0-1,5-6"}}, S::range_not_satisfiable, 0, 0},
        {"current tag", {{F::if_none_match, tag}}, S::not_modified, 0, 0},
        {"old tag", {{F::if_none_match, "\"old\""}}, S::ok, 0, 1000},
        {"not modified since", {{F::if_modified_since, modified}}, S::not_modified, 0, 0},
        {"If-Match fails", {{F::if_match, "\"old\""}}, S::precondition_failed, 0, 0},
        {"If-Range with the tag",
         {{F::range, "bytes=0-9"}, {F::if_range, tag}},
         S::partial_content,
         0,
         10},
        {"If-Range stale: the whole file",
         {{F::range, "bytes=0-9"}, {F::if_range, "\"old\""}},
         S::ok,
         0,
         1000},
    };
    for (const Case& c : cases) {
        const http::Response response = Answer(c.headers);
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_EQ(response.file ? response.file->offset : 0, c.offset) << c.what;
        EXPECT_EQ(response.file ? response.file->length : 0, c.length) << c.what;
    }
}

TEST_F(ServeContentTest, AnswersAboutTheFileCarryItsHeaders) {
    // RFC 9110 section 15.4.5: a 304 carries the validators a 200 would.
    const http::Response whole = Answer({});
    const http::Response notModified = Answer({{http::Field::if_none_match, "*"}});
    ASSERT_EQ(notModified.status, http::Status::not_modified);
    for (const char* name : {"ETag", "Last-Modified", "Content-Type", "Cache-Control"}) {
        EXPECT_EQ(HeaderOf(notModified, name), HeaderOf(whole, name)) << name;
    }
    EXPECT_EQ(HeaderOf(Answer({{http::Field::range, "bytes=0-9"}}), "Content-Range"),
              "bytes 0-9/1000");
    EXPECT_EQ(HeaderOf(Answer({{http::Field::range, "bytes=2000-"}}), "Content-Range"),
              "bytes */1000");
}

}  // namespace
