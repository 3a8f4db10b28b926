// The main page's and the message handler's answers, driven in-process
// through the body-reader seam with real files in a scratch folder.
#include <gtest/gtest.h>

#include "http/shared_body.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#include "http/router.hpp"
#include "util/text_file.hpp"
#include "web/index_page.hpp"
#include "web/main_page.hpp"
#include "web/messages.hpp"

namespace {

namespace fs = std::filesystem;
using http::Request;
using http::Response;

// Hands out a body in pieces of `piece` bytes; with `cut`, the client goes
// away instead of ending the body.
class StringBody : public http::BodyReader {
  public:
    StringBody(std::string data, std::size_t piece, bool cut = false)
        : data_(std::move(data)), piece_(piece), cut_(cut) {}
    std::size_t Read(char* out, std::size_t n) override {
        const std::size_t take = std::min({n, piece_, data_.size() - pos_});
        if (take == 0 && cut_) {
            throw http::BodyError("cut");
        }
        data_.copy(out, take, pos_);
        pos_ += take;
        return take;
    }

  private:
    std::string data_;
    std::size_t piece_;
    bool cut_;
    std::size_t pos_ = 0;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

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

class Handlers : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("zentiply-handlers-" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "save");
        util::WriteTextFile((root_ / "index.html").string(), INDEX);
        folders_ = {(root_ / "save").string(), (root_ / "save").string()};
        templates_ = std::make_unique<web::PageTemplates>(root_.string());
        router_.Add("/uploads/<filename>", {"GET"}, "Upload", [](Request&) { return Response(); });
        router_.Add("/files/<path:filename>", {"GET"}, "Share", [](Request&) { return Response(); });
    }
    void TearDown() override { fs::remove_all(root_); }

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

    Response Message(const std::string& contentType, std::string body) {
        headers_.set(http::Field::content_type, contentType);
        StringBody reader(std::move(body), 65536);
        Request request;
        request.method = http::Verb::post;
        request.headers = &headers_;
        request.body = &reader;
        request.clientAddress = "127.0.0.9";
        return web::message(request, folders_.staticDirectory + "/message.txt");
    }

    fs::path root_;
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

TEST_F(Handlers, FormAnswersForBodiesWithoutAStorableFile) {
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

TEST_F(Handlers, StoresTheLastNamePartAndShowsThePreview) {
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

TEST_F(Handlers, BrokenOrCutUploadsAre400AndLeaveTheFolderAsItWas) {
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

TEST_F(Handlers, MessagesAreLoggedOnceOrRefusedWithoutATrace) {
    const std::string log = folders_.staticDirectory + "/message.txt";
    const Response sent = Message("application/x-www-form-urlencoded", "data=%3Cb%3E+x");
    EXPECT_EQ(sent.status, http::Status::ok);
    EXPECT_EQ(sent.body, "<h3>消息已发送  -->  &lt;b&gt; x</h3>");
    const std::string after = ReadFile(log);
    EXPECT_NE(after.find("  -->  127.0.0.9  -->  <b> x"), std::string::npos) << after;

    const Response missing = Message("application/x-www-form-urlencoded", "other=1");
    EXPECT_EQ(missing.status, http::Status::bad_request);
    EXPECT_EQ(missing.body, "<h3>消息未发送: 缺少文本字段 data</h3>");
    const Response unknownType = Message("text/plain", "data=1");
    EXPECT_EQ(unknownType.status, http::Status::bad_request);

    const Response tooLarge =
        Message("application/x-www-form-urlencoded", "data=" + std::string(16 * 1024 * 1024, 'x'));
    EXPECT_EQ(tooLarge.status, http::Status::payload_too_large);
    EXPECT_TRUE(tooLarge.close);
    EXPECT_EQ(ReadFile(log), after) << "refused messages must leave the log as it was";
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

TEST_F(Handlers, WithoutDescriptorsThePageIsRefusedNeverShort) {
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

}  // namespace
