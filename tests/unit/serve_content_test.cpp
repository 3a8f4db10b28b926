// The engine's file answer over a real file: validators, conditions and
// ranges decide the status, and every answer about the file carries its
// validators.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "http/serve_content.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

class ServeContentTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::WriteFile(path_, std::string(1000, 'x')); }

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
        const auto value = response.FieldValue(name);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }

    testing_support::ScratchFolder scratch_{"serve-content"};
    const fs::path path_ = scratch_ / "a.txt";
    http::Fields fields_;
};

// Which answer the file gets: one case of each outcome. The rules behind
// them are tested at their own level (preconditions_test, byte_range_test).
TEST_F(ServeContentTest, ConditionsAndRangesChooseTheAnswer) {
    const std::string tag = *HeaderOf(Answer({}), "ETag");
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
        {"past the end", {{F::range, "bytes=1000-"}}, S::range_not_satisfiable, 0, 0},
        {"current tag", {{F::if_none_match, tag}}, S::not_modified, 0, 0},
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
    // RFC 9110 section 15.4.5: a 304 carries the validators a 200 would, and
    // no representation metadata beyond them.
    const http::Response whole = Answer({});
    const http::Response notModified = Answer({{http::Field::if_none_match, "*"}});
    ASSERT_EQ(notModified.status, http::Status::not_modified);
    for (const char* name : {"ETag", "Last-Modified", "Cache-Control"}) {
        EXPECT_EQ(HeaderOf(notModified, name), HeaderOf(whole, name)) << name;
    }
    EXPECT_TRUE(HeaderOf(whole, "Content-Type"));
    EXPECT_EQ(HeaderOf(notModified, "Content-Type"), std::nullopt);
    EXPECT_EQ(HeaderOf(Answer({{http::Field::range, "bytes=0-9"}}), "Content-Range"),
              "bytes 0-9/1000");
    EXPECT_EQ(HeaderOf(Answer({{http::Field::range, "bytes=2000-"}}), "Content-Range"),
              "bytes */1000");
}

}  // namespace
