// The operator's view of long transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/transfer_view.hpp"
#include "util/display_width.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<http::Transfer> Upload(const std::string& name, Clock::time_point start) {
    auto transfer = std::make_shared<http::Transfer>();
    transfer->direction = http::Transfer::Direction::kUpload;
    transfer->client = "192.168.1.40";
    transfer->total = 4000000000;
    transfer->done = 1200000000;
    transfer->start = start;
    transfer->Name(name);
    return transfer;
}

TEST(StatusLine, FitsItsColumnsWithTheNameShortenedFirst) {
    const auto now = Clock::now();
    std::string chinese;
    for (int i = 0; i < 20; ++i) {
        chinese += "假期视频";
    }
    for (const std::string& name : {chinese + ".mp4", std::string(200, 'x') + ".bin"}) {
        for (const std::size_t columns : {79u, 119u}) {
            const std::string line =
                server::StatusLine(*Upload(name, now - std::chrono::seconds(120)), now, columns);
            EXPECT_LE(util::DisplayColumns(line), columns) << line;
            // The figures stay whole; the name gives way.
            EXPECT_NE(line.find("…"), std::string::npos) << line;
            EXPECT_NE(line.find("1.20 GB / 4.00 GB   30%  10.0 MB/s  剩余 280 s"),
                      std::string::npos)
                << line;
        }
    }
    const std::string shortName =
        server::StatusLine(*Upload("a.mp4", now - std::chrono::seconds(120)), now, 119);
    EXPECT_EQ(shortName, "上传 192.168.1.40 a.mp4  1.20 GB / 4.00 GB   30%  10.0 MB/s  剩余 280 s");
    // Too narrow for even a shortened name: the line itself is cut.
    EXPECT_LE(util::DisplayColumns(server::StatusLine(*Upload(chinese, now), now, 30)), 30u);
}

TEST(TransferView, RedrawsTheAreaInPlaceAndTakesItAwayAtTheEnd) {
    const auto now = Clock::now();
    server::TransferView view(true);
    const std::vector<std::shared_ptr<http::Transfer>> running{
        Upload("a.mp4", now - std::chrono::seconds(5)),
        Upload("b.mp4", now - std::chrono::seconds(5))};
    const server::Redraw first = view.Compose("log line\n", running, now, 80);
    EXPECT_EQ(first.erase, 0u);
    EXPECT_EQ(first.text.rfind("log line\n", 0), 0u);
    const server::Redraw same = view.Compose("", running, now, 80);
    EXPECT_EQ(same.text, "") << "nothing changed, nothing written";
    running[0]->finished = true;
    const server::Redraw next = view.Compose("", running, now + std::chrono::seconds(1), 80);
    EXPECT_EQ(next.erase, 2u) << "the two lines drawn before";
    EXPECT_EQ(next.text.find("a.mp4"), std::string::npos);
    const server::Redraw last = view.Close("end\n");
    EXPECT_EQ(last.erase, 1u);
    EXPECT_EQ(last.text, "end\n");
}

}  // namespace
