// The main page's answers, driven in-process through the body-reader seam
// with real files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/router.hpp"
#include "http/shared_body.hpp"
#include "scratch_folder.hpp"
#include "string_body.hpp"
#include "util/text_file.hpp"
#include "web/index_page.hpp"
#include "web/main_page.hpp"

namespace {

namespace fs = std::filesystem;
using http::Request;
using http::Response;

using testing_support::Entries;
using testing_support::ReadFile;
using testing_support::ScratchFolder;
using testing_support::StringBody;

// The whole body of an answer, as sent to a client that takes no gzip.
std::string BodyOf(const Response& response) {
    std::string text = response.body;
    if (response.sharedBody) {
        const http::SharedBodyBytes bytes(*response.sharedBody, response.ownPieces, false);
        for (const std::string_view part : bytes.Parts()) {
            text += part;
        }
    }
    return text;
}

class MainPage : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "save");
        util::WriteTextFile((root_ / "index.html").string(), INDEX);
        folders_ = {(root_ / "save").string(), (root_ / "save").string()};
        templates_ = std::make_unique<web::PageTemplates>(root_.string());
        router_.Add("/uploads/<filename>", {"GET"}, "Upload", [](Request&) { return Response(); });
        router_.Add("/files/<path:filename>", {"GET"}, "Share",
                    [](Request&) { return Response(); });
    }
    Response Post(const std::string& contentType, std::string body, std::size_t piece = 7,
                  bool cut = false) {
        headers_.set(http::Field::content_type, contentType);
        StringBody reader(std::move(body), piece, cut);
        Request request;
        request.method = http::Verb::post;
        request.headers = &headers_;
        request.body = &reader;
        request.clientAddress = "127.0.0.9";
        return web::Index(request, folders_, *templates_, readings_, router_);
    }

    Response Get() {
        Request request;
        request.method = http::Verb::get;
        request.headers = &headers_;
        return web::Index(request, folders_, *templates_, readings_, router_);
    }

    ScratchFolder scratch_{"main-page"};
    const fs::path& root_ = scratch_.path();
    web::PageReadings readings_;
    web::Folders folders_;
    std::unique_ptr<web::PageTemplates> templates_;
    http::Router router_;
    http::Fields headers_;
};

const std::string kMultipart = "multipart/form-data; boundary=XyZ";

std::string FilePart(const std::string& disposition, const std::string& content) {
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

TEST_F(MainPage, FormAnswersForBodiesWithoutAStorableFile) {
    const std::string noFile = "<h2>{\"No file part\": \"无文件...\"}</h2>";
    const std::string notSelected = "<h2>{\"No selected file\": \"没有选择文件...\"}</h2>";
    struct Case {
        const char* what;
        std::string type;
        std::string body;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"url-encoded", "application/x-www-form-urlencoded", "file=a.txt", noFile},
        {"no part named file", kMultipart,
         FilePart("name=\"other\"; filename=\"a\"", "x") + "--XyZ--\r\n", noFile},
        {"a field, not a file", kMultipart, FilePart("name=\"file\"", "x") + "--XyZ--\r\n", noFile},
        {"empty file name", kMultipart,
         FilePart("name=\"file\"; filename=\"\"", "") + "--XyZ--\r\n", notSelected},
        {"name of folder parts only", kMultipart,
         FilePart("name=\"file\"; filename=\"a/..\"", "x") + "--XyZ--\r\n", notSelected},
    };
    for (const Case& c : cases) {
        const Response answer = Post(c.type, c.body);
        EXPECT_EQ(answer.status, http::Status::ok) << c.what;
        EXPECT_EQ(BodyOf(answer), c.answer) << c.what;
    }
    EXPECT_EQ(Entries(root_ / "save"), std::vector<std::string>{}) << "nothing may be stored";
}

TEST_F(MainPage, StoresTheLastNamePartAndShowsThePreview) {
    const std::string content = "\r\n--XyY almost a boundary\r\n--Xy";
    const Response page =
        Post(kMultipart,
             FilePart("name=\"file\"; filename=\"C:\\\\x\\\\../sub/相 片.jpg\"", content) +
                 "--XyZ--\r\n",
             3);
    ASSERT_EQ(page.status, http::Status::ok);
    EXPECT_EQ(ReadFile(root_ / "save" / "相 片.jpg"), content);
    EXPECT_NE(BodyOf(page).find("<h3>已上传文件 --> 相 片.jpg</h3>"), std::string::npos)
        << BodyOf(page);
    EXPECT_NE(BodyOf(page).find("src=\"/uploads/%E7%9B%B8%20%E7%89%87.jpg\""), std::string::npos);
    EXPECT_NE(BodyOf(page).find("<li><a href=/files/%E7%9B%B8%20%E7%89%87.jpg>/相 片.jpg</a></li>"),
              std::string::npos);
}

TEST_F(MainPage, BrokenOrCutUploadsAre400AndLeaveTheFolderAsItWas) {
    std::ofstream(root_ / "save" / "keep.txt", std::ios::binary) << "old";
    const std::string part = FilePart("name=\"file\"; filename=\"keep.txt\"", "new bytes");
    struct Case {
        const char* what;
        std::string body;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"body ends inside the part", part.substr(0, part.size() - 6), false},
        {"client goes away inside the part", part.substr(0, part.size() - 6), true},
        {"no closing delimiter", part, false},
        {"damaged boundary after the part", part + "--XyZ?garbage\r\n", false},
    };
    for (const Case& c : cases) {
        Response answer;
        try {
            answer = Post(kMultipart, c.body, 5, c.cut);
        } catch (const http::BodyError&) {
            // The engine answers a client that went away with 400 itself.
            answer.status = http::Status::bad_request;
        }
        EXPECT_EQ(answer.status, http::Status::bad_request) << c.what;
        EXPECT_EQ(ReadFile(root_ / "save" / "keep.txt"), "old") << c.what;
        EXPECT_EQ(Entries(root_ / "save"), std::vector<std::string>{"keep.txt"}) << c.what;
    }
}

// Lowers the limit of open descriptors so that no new one can be opened:
// a new descriptor takes the lowest free number, which the limit must
// exceed, so the limit becomes that number. The old limit comes back at
// the end.
class NoFreeDescriptors {
  public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit none = saved_;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &none);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    rlimit saved_{};
};

TEST_F(MainPage, WithoutDescriptorsThePageIsRefusedNeverShort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtime opens descriptors of its own when it checks";
#endif
    for (int i = 0; i < 20; ++i) {
        fs::create_directories(root_ / "save" / ("folder" + std::to_string(i)));
        std::ofstream(root_ / "save" / ("folder" + std::to_string(i)) / "f.txt") << i;
    }
    // The template is read while descriptors are free.
    ASSERT_EQ(Get().status, http::Status::ok);
    Response refused;
    {
        const NoFreeDescriptors none;
        refused = Get();
    }
    EXPECT_EQ(refused.status, http::Status::service_unavailable);
    const Response page = Get();
    ASSERT_EQ(page.status, http::Status::ok);
    EXPECT_NE(BodyOf(page).find("/folder19/f.txt"), std::string::npos);
}

TEST(LinkEncoding, EncodesEverythingOutsideTheSafeSet) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b.txt", "/files/a%20b.txt"},
        {"a#b?.txt", "/files/a%23b%3F.txt"},
        {"x&y.txt", "/files/x&y.txt"},
        {"<t>.txt", "/files/%3Ct%3E.txt"},
        {"100%.txt", "/files/100%25.txt"},
        {"中.txt", "/files/%E4%B8%AD.txt"},
        {"sub/dir/f.txt", "/files/sub/dir/f.txt"},
        {"-._~!$&'()*+,:;=@", "/files/-._~!$&'()*+,:;=@"},
        {"q\"uote", "/files/q%22uote"},
        {"back\\slash.txt", "/files/back%5Cslash.txt"},
    };
    for (const auto& [relative, link] : cases) {
        auto files = std::make_shared<web::FileList>();
        files->Add("", "first.txt", 0);
        files->Add("", relative, 0);
        const web::PairSource links = web::FileLinks(files, "/files/");
        ASSERT_EQ(links.size, 2u);
        // Filled into strings that held the previous item's longer text.
        std::string first = "/files/" + std::string(200, 'x'), second = first;
        links.at(1, first, second);
        EXPECT_EQ(first, link) << relative;
        EXPECT_EQ(second, "/" + relative);
    }
}

}  // namespace
