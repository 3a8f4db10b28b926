// The QR encoder checked by independent tools: zbarimg must read back the
// exact text, and qrencode, kept to byte mode as ours is (-8), must need the same
// version at level M.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "util/qr_code.hpp"

namespace {

std::string Capture(const std::string& command) {
    std::array<char, 4096> buffer{};
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

bool Have(const char* tool) {
    return !Capture(std::string("command -v ") + tool).empty();
}

// The symbol as a grey-scale picture: 8 pixels a module, 4 modules of quiet zone.
std::string WritePgm(const util::QrMatrix& m, const std::string& name) {
    const int scale = 8, border = 4, side = (m.size + 2 * border) * scale;
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << side << " " << side << "\n255\n";
    for (int py = 0; py < side; ++py) {
        for (int px = 0; px < side; ++px) {
            const int x = px / scale - border, y = py / scale - border;
            const bool dark = x >= 0 && y >= 0 && x < m.size && y < m.size && m.modules[y][x];
            out.put(dark ? '\0' : '\xff');
        }
    }
    return path;
}

const char* const kUrls[] = {
    "http://1.2.3.4:0",
    "http://10.0.0.2:8001",
    "http://192.168.1.23:8001",
    "http://172.16.100.200:65535",
    "http://255.255.255.255:65535",
    "https://example.invalid/a/longer/path/that/needs/a/bigger/version?query=1234567890",
};

TEST(QrCode, ZbarReadsBackTheExactText) {
    if (!Have("zbarimg"))
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    int index = 0;
    for (const char* url : kUrls) {
        const auto matrix = util::EncodeQr(url);
        ASSERT_TRUE(matrix) << url;
        EXPECT_EQ(matrix->size, matrix->version * 4 + 17);
        const std::string path =
            WritePgm(*matrix, "zentiply-qr-" + std::to_string(index++) + ".pgm");
        std::string decoded = Capture("zbarimg --raw -q " + path);
        while (!decoded.empty() && decoded.back() == '\n')
            decoded.pop_back();
        EXPECT_EQ(decoded, url) << "version " << matrix->version;
        std::filesystem::remove(path);
    }
}

TEST(QrCode, PicksTheSmallestVersionQrencodeNeeds) {
    if (!Have("qrencode"))
        GTEST_SKIP() << "qrencode is not installed";
    for (const char* url : kUrls) {
        const std::string art =
            Capture(std::string("qrencode -8 -l M -m 0 -t ASCII '") + url + "'");
        const int rows = static_cast<int>(std::count(art.begin(), art.end(), '\n'));
        EXPECT_EQ(util::QrVersionFor(std::string(url).size()), (rows - 17) / 4) << url;
    }
}

TEST(QrCode, TooLongTextIsRefused) {
    EXPECT_FALSE(util::EncodeQr(std::string(300, 'x')));
    EXPECT_TRUE(util::EncodeQr(std::string(213, 'x')));  // the most version 10-M holds
}

}  // namespace
