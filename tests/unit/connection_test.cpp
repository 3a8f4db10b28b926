// The connection loop without sockets: requests arrive on an in-memory
// channel in the pieces a client would send, and the answers it writes are
// read back as a client would read them.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "http/connection.hpp"
#include "http/limits.hpp"
#include "scratch_folder.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The client's bytes arrive in the given pieces, at most one piece per read;
// after the last the client either closes its side or falls silent, and
// every further read times out, as a socket's would after its wait.
class MemoryChannel : public http::Channel {
  public:
    enum class After { kClose, kSilence };
    MemoryChannel(std::vector<std::string> pieces, After after)
        : pieces_(std::move(pieces)), after_(after) {}

    void SetReadTimeout(std::chrono::milliseconds) override {}
    void SetRateFloor(platform::RateFloor*) override {}
    void SendFile(platform::InputFile& file, std::uint64_t offset, std::uint64_t length,
                  platform::TransferMeter, std::error_code& ec) override {
        std::string bytes(length, '\0');
        const std::size_t got = file.ReadAt(offset, bytes.data(), length, ec);
        written += bytes.substr(0, got);
    }
    void ShutdownSend() override { shutDown = true; }

    // Bytes the client sent that the server never read.
    std::size_t Unread() const {
        std::size_t n = 0;
        for (std::size_t i = next_; i < pieces_.size(); ++i) {
            n += pieces_[i].size() - (i == next_ ? offset_ : 0);
        }
        return n;
    }

    std::string written;
    bool shutDown = false;
    // How much the server had read when it wrote its first byte.
    std::size_t readBeforeAnswer = 0;
    // How many reads it made.
    std::size_t reads = 0;

  protected:
    std::size_t ReadSome(asio::mutable_buffer buffer, boost::beast::error_code& ec) override {
        if (next_ == pieces_.size()) {
            if (after_ == After::kClose) {
                ec = asio::error::eof;
            } else {
                ec = asio::error::timed_out;
            }
            return 0;
        }
        ++reads;
        const std::string& piece = pieces_[next_];
        const std::size_t n = std::min(buffer.size(), piece.size() - offset_);
        piece.copy(static_cast<char*>(buffer.data()), n, offset_);
        offset_ += n;
        read_ += n;
        if (offset_ == piece.size()) {
            ++next_;
            offset_ = 0;
        }
        ec = {};
        return n;
    }
    std::size_t WriteSome(const asio::const_buffer* pieces, std::size_t count,
                          boost::beast::error_code& ec) override {
        if (shutDown) {
            ec = asio::error::broken_pipe;
            return 0;
        }
        if (written.empty()) {
            readBeforeAnswer = read_;
        }
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            written.append(static_cast<const char*>(pieces[i].data()), pieces[i].size());
            n += pieces[i].size();
        }
        ec = {};
        return n;
    }

  private:
    std::vector<std::string> pieces_;
    After after_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
    std::size_t read_ = 0;
};

struct Answer {
    unsigned status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// The answers as a client reads them: status line, headers, and a body of
// Content-Length bytes (none for 1xx, 304 and answers to HEAD).
std::vector<Answer> ReadAnswers(const std::string& bytes, bool head = false) {
    std::vector<Answer> answers;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "torn answer head: " << bytes.substr(at);
            break;
        }
        Answer answer;
        std::istringstream lines(bytes.substr(at, end - at + 2));
        std::string line;
        std::getline(lines, line);
        answer.status = static_cast<unsigned>(std::stoul(line.substr(9, 3)));
        while (std::getline(lines, line)) {
            const std::size_t colon = line.find(':');
            answer.headers[line.substr(0, colon)] = line.substr(colon + 2, line.size() - colon - 3);
        }
        at = end + 4;
        if (answer.status >= 200 && answer.status != 304 && !head) {
            const std::size_t length = std::stoul(answer.headers["Content-Length"]);
            answer.body = bytes.substr(at, length);
            at += length;
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

std::vector<unsigned> Statuses(const std::vector<Answer>& answers) {
    std::vector<unsigned> statuses;
    for (const Answer& answer : answers) {
        statuses.push_back(answer.status);
    }
    return statuses;
}

class ConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::WriteFile(bigFile_, std::string(100000, 'b')); }

    ConnectionTest() {
        using http::Request;
        using http::Response;
        router_.Add("/", {"GET"}, "index", [](Request&) { return Response::Html("hello"); });
        router_.Add("/echo", {"POST"}, "echo", [](Request& request) {
            std::string body;
            char piece[4096];
            while (const std::size_t n = request.body->Read(piece, sizeof piece)) {
                body.append(piece, n);
            }
            return Response::Html(body);
        });
        router_.Add("/ignore", {"POST"}, "ignore",
                    [](Request&) { return Response::Html("ignored"); });
        router_.Add("/big", {"GET"}, "big", [this](Request&) {
            Response response;
            std::error_code ec;
            http::FileBody body;
            body.file = platform::InputFile::Open(bigFile_.string(), ec);
            body.length = body.file.Size();
            response.file = std::move(body);
            return response;
        });
    }

    // Serves what `channel` carries until the connection ends.
    void Serve(MemoryChannel& channel) {
        const http::Service service{router_, observer_, "Test/1"};
        http::ServeRequests(channel, "127.0.0.9", service, [](bool) {});
    }

    // Keeps what the engine reports, for the tests to look at.
    struct Reports : http::Observer {
        void Answered(const http::AccessRecord& record) override {
            statuses.push_back(record.status);
        }
        void TransferBegan(const std::shared_ptr<http::Transfer>&) override {}
        void TransferEnded(const std::shared_ptr<http::Transfer>&) override {}
        std::vector<unsigned> statuses;
    };

    http::Router router_;
    testing_support::ScratchFolder scratch_{"connection"};
    const fs::path bigFile_ = scratch_ / "big.bin";
    Reports observer_;
};

const std::string kGet = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

TEST_F(ConnectionTest, AnswersAndEndsAsHttpSays) {
    using After = MemoryChannel::After;
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        After after;
        std::vector<unsigned> statuses;
        bool closedByServer;
    };
    const std::string chunked =
        "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n";
    const std::vector<Case> cases = {
        {"keep-alive: one request after another", {kGet, kGet}, After::kSilence, {200, 200}, false},
        {"pipelined in one piece", {kGet + kGet + kGet}, After::kSilence, {200, 200, 200}, false},
        {"a header in pieces",
         {"GET / HT", "TP/1.1\r\nHo", "st: a\r\n\r\n"},
         After::kClose,
         {200},
         false},
        {"HTTP/1.0 ends after its answer",
         {"GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n"},
         After::kSilence,
         {200},
         true},
        {"Connection: close is honoured",
         {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n" + kGet},
         After::kSilence,
         {200},
         true},
        {"no Host in HTTP/1.1", {"GET / HTTP/1.1\r\n\r\n"}, After::kSilence, {400}, true},
        {"Content-Length beside chunked: a body's request is never answered",
         {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: "
          "chunked\r\n\r\n0\r\n\r\n" +
          kGet},
         After::kSilence,
         {400},
         true},
        {"a coding we do not decode",
         {"POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
         After::kSilence,
         {501},
         true},
        {"a header past the limit",
         {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(http::kHeaderLimit, 'x') + "\r\n\r\n"},
         After::kSilence,
         {431},
         true},
        {"no request line", {"HELLO\r\n\r\n"}, After::kSilence, {400}, true},
        {"a chunked body, then the next request",
         {chunked + kGet},
         After::kSilence,
         {200, 200},
         false},
        {"a small unread body is skipped",
         {"POST /ignore HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n0123456789" + kGet},
         After::kSilence,
         {200, 200},
         false},
        {"a large unread body ends the connection",
         {"POST /ignore HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n",
          std::string(100000, 'z')},
         After::kSilence,
         {200},
         true},
        {"a body cut short",
         {"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n01234"},
         After::kClose,
         {400},
         true},
        {"HTTP/1.2 is served as 1.1",
         {"GET / HTTP/1.2\r\nHost: a\r\n\r\n" + kGet},
         After::kSilence,
         {200, 200},
         false},
        {"empty lines before a request line",
         {"\r\n\r\n" + kGet + "\r\n", "\n" + kGet},
         After::kSilence,
         {200, 200},
         false},
        {"a CR LF split between reads", {"\r", "\n" + kGet}, After::kSilence, {200}, false},
        {"another major version",
         {"GET / HTTP/2.0\r\nHost: a\r\n\r\n"},
         After::kSilence,
         {505},
         true},
        {"nothing sent: nothing answered", {}, After::kSilence, {}, false},
        {"a header cut by the client's silence",
         {"GET / HTTP/1.1\r\nHo"},
         After::kSilence,
         {},
         false},
    };
    for (const Case& c : cases) {
        MemoryChannel channel(c.pieces, c.after);
        Serve(channel);
        const std::vector<Answer> answers = ReadAnswers(channel.written);
        EXPECT_EQ(Statuses(answers), c.statuses) << c.what;
        EXPECT_EQ(channel.shutDown, c.closedByServer) << c.what;
        if (c.closedByServer && !answers.empty()) {
            EXPECT_EQ(answers.back().headers.at("Connection"), "close") << c.what;
        }
    }
}

TEST_F(ConnectionTest, ChunkLinesAndTrailersAreBoundedLikeAHeader) {
    // What waits in the buffer whole (a chunk line, the trailer) and all
    // extensions together count against the header's limit: the client is
    // refused long before its megabytes are read.
    const std::string head = "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string manyExtensions;
    for (int i = 0; i < 1000; ++i) {
        manyExtensions += "1;e=" + std::string(1000, 'x') + "\r\nz\r\n";
    }
    std::string manyTrailerLines;
    for (int i = 0; i < 100000; ++i) {
        manyTrailerLines += "X-Trailer: y\r\n";
    }
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"a chunk line without end", {head + "6;a=", std::string(1 << 20, 'a')}},
        {"extensions past the limit in all", {head + manyExtensions}},
        {"a trailer line without end", {head + "0\r\nTrailer: ", std::string(1 << 20, 't')}},
        {"trailer lines without end", {head + "0\r\n", manyTrailerLines}},
    };
    for (const auto& [what, pieces] : cases) {
        MemoryChannel channel(pieces, MemoryChannel::After::kSilence);
        Serve(channel);
        EXPECT_EQ(Statuses(ReadAnswers(channel.written)), std::vector<unsigned>{400}) << what;
        EXPECT_LT(channel.readBeforeAnswer, 3 * http::kHeaderLimit) << what;
        EXPECT_TRUE(channel.shutDown) << what;
    }
}

// A chunked body that has all arrived is read in large reads, as one of
// known length is: each read is a system call (under Wine a trip to the
// wine server), and reads of the few hundred bytes the header's buffer had
// left made a 20 MiB upload 200 times slower than with a length.
TEST_F(ConnectionTest, AChunkedBodyIsReadInLargeReads) {
    constexpr std::size_t kChunk = 256 * 1024;
    constexpr std::size_t kBody = 8 * 1024 * 1024;
    std::string request = "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string body;
    for (std::size_t sent = 0; sent < kBody; sent += kChunk) {
        const std::string data(kChunk, static_cast<char>('a' + sent / kChunk % 26));
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", kChunk);
        request += size + data + "\r\n";
        body += data;
    }
    request += "0\r\n\r\n";
    MemoryChannel channel({request}, MemoryChannel::After::kClose);
    Serve(channel);
    const std::vector<Answer> answers = ReadAnswers(channel.written);
    ASSERT_EQ(Statuses(answers), std::vector<unsigned>{200});
    EXPECT_TRUE(answers[0].body == body) << "the body came through whole";
    EXPECT_LT(channel.reads, kBody / http::kReadBlock) << "reads of at least a read block";
}

TEST_F(ConnectionTest, BodiesArriveWholeAndAnswersInOrder) {
    const std::string chunked =
        "POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n";
    const std::string known = "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc";
    MemoryChannel channel({chunked, known.substr(0, 50), known.substr(50), "GET /big HTTP/1.1\r\n",
                           "Host: a\r\n\r\n"},
                          MemoryChannel::After::kClose);
    Serve(channel);
    const std::vector<Answer> answers = ReadAnswers(channel.written);
    ASSERT_EQ(Statuses(answers), (std::vector<unsigned>{200, 200, 200}));
    EXPECT_EQ(answers[0].body, "hello world");
    EXPECT_EQ(answers[1].body, "abc");
    // Past the inline limit the file goes through the channel's own send.
    EXPECT_EQ(answers[2].body, std::string(100000, 'b'));
}

TEST_F(ConnectionTest, HeadGetsTheHeadersOfGetAndNoBody) {
    MemoryChannel channel({"HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"}, MemoryChannel::After::kClose);
    Serve(channel);
    const std::vector<Answer> answers = ReadAnswers(channel.written, true);
    ASSERT_EQ(Statuses(answers), std::vector<unsigned>{200});
    EXPECT_EQ(answers[0].headers.at("Content-Length"), "5");
    EXPECT_EQ(channel.written.substr(channel.written.size() - 4), "\r\n\r\n");
}

TEST_F(ConnectionTest, ContinueIsSentOnlyWhenTheBodyIsWanted) {
    const std::string expect = "Host: a\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    {
        MemoryChannel channel({"POST /echo HTTP/1.1\r\n" + expect, "abc"},
                              MemoryChannel::After::kSilence);
        Serve(channel);
        EXPECT_EQ(Statuses(ReadAnswers(channel.written)), (std::vector<unsigned>{100, 200}));
        EXPECT_FALSE(channel.shutDown);
    }
    {
        // The client may still send the body it was not asked for: the
        // connection cannot be reused.
        MemoryChannel channel({"POST /ignore HTTP/1.1\r\n" + expect},
                              MemoryChannel::After::kSilence);
        Serve(channel);
        EXPECT_EQ(Statuses(ReadAnswers(channel.written)), std::vector<unsigned>{200});
        EXPECT_TRUE(channel.shutDown);
    }
}

TEST_F(ConnectionTest, RefusedBodiesAreReadOnSoTheClientSeesTheAnswer) {
    // A client still sending when the server closes would get a reset and
    // could lose the answer: what it sends is read for a moment.
    MemoryChannel channel({"POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n",
                           std::string(50000, 'x'), std::string(50000, 'y')},
                          MemoryChannel::After::kSilence);
    Serve(channel);
    EXPECT_EQ(Statuses(ReadAnswers(channel.written)), std::vector<unsigned>{400});
    EXPECT_EQ(channel.Unread(), 0u);
}

}  // namespace
