#include "util/qr_code.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace util {

namespace {

struct VersionInfo {
    int eccPerBlock;
    int blocks1, data1;            // first group: block count and data codewords each
    int blocks2, data2;            // second group
    std::array<int, 3> alignment;  // centre coordinates, 0 = none
};

// Level M, versions 1-10.
constexpr VersionInfo kVersions[] = {
    {10, 1, 16, 0, 0, {0, 0, 0}},    {16, 1, 28, 0, 0, {6, 18, 0}},
    {26, 1, 44, 0, 0, {6, 22, 0}},   {18, 2, 32, 0, 0, {6, 26, 0}},
    {24, 2, 43, 0, 0, {6, 30, 0}},   {16, 4, 27, 0, 0, {6, 34, 0}},
    {18, 4, 31, 0, 0, {6, 22, 38}},  {22, 2, 38, 2, 39, {6, 24, 42}},
    {22, 3, 36, 2, 37, {6, 26, 46}}, {26, 4, 43, 1, 44, {6, 28, 50}},
};
constexpr int kMaxVersion = 10;
constexpr int kFormatBitsM = 0;  // level M in the format information

int DataCodewords(int version) {
    const VersionInfo& v = kVersions[version - 1];
    return v.blocks1 * v.data1 + v.blocks2 * v.data2;
}

std::uint8_t Multiply(std::uint8_t x, std::uint8_t y) {
    int z = 0;
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return static_cast<std::uint8_t>(z);
}

std::vector<std::uint8_t> Divisor(int degree) {
    std::vector<std::uint8_t> result(static_cast<std::size_t>(degree), 0);
    result.back() = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < result.size(); ++j) {
            result[j] = Multiply(result[j], root);
            if (j + 1 < result.size()) {
                result[j] ^= result[j + 1];
            }
        }
        root = Multiply(root, 0x02);
    }
    return result;
}

std::vector<std::uint8_t> Remainder(const std::vector<std::uint8_t>& data,
                                    const std::vector<std::uint8_t>& divisor) {
    std::vector<std::uint8_t> result(divisor.size(), 0);
    for (std::uint8_t b : data) {
        const std::uint8_t factor = b ^ result.front();
        result.erase(result.begin());
        result.push_back(0);
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] ^= Multiply(divisor[i], factor);
        }
    }
    return result;
}

class Builder {
  public:
    explicit Builder(int version)
        : version_(version),
          size_(version * 4 + 17),
          modules_(static_cast<std::size_t>(size_), std::vector<bool>(size_, false)),
          function_(static_cast<std::size_t>(size_), std::vector<bool>(size_, false)) {
        DrawFunctionPatterns();
    }

    void DrawCodewords(const std::vector<std::uint8_t>& codewords) {
        std::size_t bit = 0;
        const std::size_t total = codewords.size() * 8;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            if (right == 6) {
                right = 5;
            }
            for (int vert = 0; vert < size_; ++vert) {
                for (int j = 0; j < 2; ++j) {
                    const int x = right - j;
                    const bool upward = ((right + 1) & 2) == 0;
                    const int y = upward ? size_ - 1 - vert : vert;
                    if (!function_[y][x] && bit < total) {
                        modules_[y][x] = ((codewords[bit >> 3] >> (7 - (bit & 7))) & 1) != 0;
                        ++bit;
                    }
                }
            }
        }
    }

    void ApplyMask(int mask) {
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < size_; ++x) {
                bool invert = false;
                switch (mask) {
                    case 0:
                        invert = (x + y) % 2 == 0;
                        break;
                    case 1:
                        invert = y % 2 == 0;
                        break;
                    case 2:
                        invert = x % 3 == 0;
                        break;
                    case 3:
                        invert = (x + y) % 3 == 0;
                        break;
                    case 4:
                        invert = (x / 3 + y / 2) % 2 == 0;
                        break;
                    case 5:
                        invert = x * y % 2 + x * y % 3 == 0;
                        break;
                    case 6:
                        invert = (x * y % 2 + x * y % 3) % 2 == 0;
                        break;
                    default:
                        invert = ((x + y) % 2 + x * y % 3) % 2 == 0;
                        break;
                }
                if (!function_[y][x] && invert) {
                    modules_[y][x] = !modules_[y][x];
                }
            }
        }
    }

    void DrawFormatBits(int mask) {
        const int data = kFormatBitsM << 3 | mask;
        int rem = data;
        for (int i = 0; i < 10; ++i) {
            rem = (rem << 1) ^ ((rem >> 9) * 0x537);
        }
        const int bits = (data << 10 | rem) ^ 0x5412;
        auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i)
            Set(8, i, bit(i));
        Set(8, 7, bit(6));
        Set(8, 8, bit(7));
        Set(7, 8, bit(8));
        for (int i = 9; i < 15; ++i)
            Set(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i)
            Set(size_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i)
            Set(8, size_ - 15 + i, bit(i));
        Set(8, size_ - 8, true);
    }

    long Penalty() const {
        long penalty = 0;
        // Runs of five or more in rows and columns.
        for (int pass = 0; pass < 2; ++pass) {
            for (int a = 0; a < size_; ++a) {
                int run = 0;
                bool colour = false;
                for (int b = 0; b < size_; ++b) {
                    const bool m = pass == 0 ? modules_[a][b] : modules_[b][a];
                    if (b > 0 && m == colour) {
                        ++run;
                    } else {
                        if (run >= 5)
                            penalty += 3 + (run - 5);
                        colour = m;
                        run = 1;
                    }
                }
                if (run >= 5)
                    penalty += 3 + (run - 5);
            }
        }
        // 2x2 blocks of one colour.
        for (int y = 0; y + 1 < size_; ++y) {
            for (int x = 0; x + 1 < size_; ++x) {
                const bool c = modules_[y][x];
                if (c == modules_[y][x + 1] && c == modules_[y + 1][x] &&
                    c == modules_[y + 1][x + 1]) {
                    penalty += 3;
                }
            }
        }
        // Finder-like 1:1:3:1:1 patterns with four light modules on one side.
        static constexpr bool kPattern[] = {true, false, true, true, true, false, true};
        auto at = [this](int pass, int a, int b) {
            if (b < 0 || b >= size_)
                return false;
            return pass == 0 ? static_cast<bool>(modules_[a][b])
                             : static_cast<bool>(modules_[b][a]);
        };
        for (int pass = 0; pass < 2; ++pass) {
            for (int a = 0; a < size_; ++a) {
                for (int b = -4; b < size_; ++b) {
                    bool match = true;
                    for (int k = 0; k < 7 && match; ++k)
                        match = at(pass, a, b + k) == kPattern[k];
                    if (!match)
                        continue;
                    bool before = true, after = true;
                    for (int k = 1; k <= 4; ++k) {
                        before = before && !at(pass, a, b - k);
                        after = after && !at(pass, a, b + 6 + k);
                    }
                    if (before || after)
                        penalty += 40;
                }
            }
        }
        // Balance of dark and light.
        long dark = 0;
        for (const auto& row : modules_)
            dark += std::count(row.begin(), row.end(), true);
        const long total = static_cast<long>(size_) * size_;
        const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
        penalty += k * 10;
        return penalty;
    }

    QrMatrix Result() const { return QrMatrix{version_, size_, modules_}; }

  private:
    void Set(int x, int y, bool dark) {
        modules_[y][x] = dark;
        function_[y][x] = true;
    }

    void DrawFunctionPatterns() {
        for (int i = 0; i < size_; ++i) {
            Set(6, i, i % 2 == 0);
            Set(i, 6, i % 2 == 0);
        }
        for (auto [cx, cy] : {std::pair{3, 3}, std::pair{size_ - 4, 3}, std::pair{3, size_ - 4}}) {
            for (int dy = -4; dy <= 4; ++dy) {
                for (int dx = -4; dx <= 4; ++dx) {
                    const int dist = std::max(std::abs(dx), std::abs(dy));
                    const int x = cx + dx, y = cy + dy;
                    if (x >= 0 && x < size_ && y >= 0 && y < size_) {
                        Set(x, y, dist != 2 && dist != 4);
                    }
                }
            }
        }
        std::vector<int> centres;
        for (int c : kVersions[version_ - 1].alignment) {
            if (c)
                centres.push_back(c);
        }
        const std::size_t n = centres.size();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) {
                    continue;
                }
                for (int dy = -2; dy <= 2; ++dy) {
                    for (int dx = -2; dx <= 2; ++dx) {
                        Set(centres[i] + dx, centres[j] + dy,
                            std::max(std::abs(dx), std::abs(dy)) != 1);
                    }
                }
            }
        }
        DrawFormatBits(0);  // reserves the format areas; redrawn with the chosen mask
        if (version_ >= 7) {
            int rem = version_;
            for (int i = 0; i < 12; ++i) {
                rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
            }
            const long bits = static_cast<long>(version_) << 12 | rem;
            for (int i = 0; i < 18; ++i) {
                const bool bit = ((bits >> i) & 1) != 0;
                const int a = size_ - 11 + i % 3;
                const int b = i / 3;
                Set(a, b, bit);
                Set(b, a, bit);
            }
        }
    }

    int version_;
    int size_;
    std::vector<std::vector<bool>> modules_;
    std::vector<std::vector<bool>> function_;
};

std::vector<std::uint8_t> Codewords(std::string_view text, int version) {
    std::vector<bool> bits;
    auto append = [&bits](unsigned value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bits.push_back(((value >> i) & 1) != 0);
    };
    append(0x4, 4);  // byte mode
    append(static_cast<unsigned>(text.size()), version <= 9 ? 8 : 16);
    for (char c : text)
        append(static_cast<unsigned char>(c), 8);
    const std::size_t capacity = static_cast<std::size_t>(DataCodewords(version)) * 8;
    append(0, static_cast<int>(std::min<std::size_t>(4, capacity - bits.size())));
    while (bits.size() % 8)
        bits.push_back(false);
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = static_cast<std::uint8_t>(byte << 1 | bits[i + k]);
        data.push_back(byte);
    }
    for (std::uint8_t pad = 0xEC; data.size() < capacity / 8; pad ^= 0xEC ^ 0x11) {
        data.push_back(pad);
    }

    // Split into blocks, add the error correction of each, and interleave.
    const VersionInfo& v = kVersions[version - 1];
    const std::vector<std::uint8_t> divisor = Divisor(v.eccPerBlock);
    std::vector<std::vector<std::uint8_t>> blocks, eccs;
    std::size_t at = 0;
    for (int g = 0; g < 2; ++g) {
        const int count = g == 0 ? v.blocks1 : v.blocks2;
        const int length = g == 0 ? v.data1 : v.data2;
        for (int b = 0; b < count; ++b) {
            blocks.emplace_back(
                data.begin() + static_cast<long>(at),
                data.begin() + static_cast<long>(at + static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
            eccs.push_back(Remainder(blocks.back(), divisor));
        }
    }
    std::vector<std::uint8_t> result;
    const std::size_t longest = static_cast<std::size_t>(std::max(v.data1, v.data2));
    for (std::size_t i = 0; i < longest; ++i) {
        for (const auto& block : blocks) {
            if (i < block.size())
                result.push_back(block[i]);
        }
    }
    for (int i = 0; i < v.eccPerBlock; ++i) {
        for (const auto& ecc : eccs)
            result.push_back(ecc[static_cast<std::size_t>(i)]);
    }
    return result;
}

}  // namespace

int QrVersionFor(std::size_t bytes) {
    for (int version = 1; version <= kMaxVersion; ++version) {
        const std::size_t needed = 4 + (version <= 9 ? 8 : 16) + 8 * bytes;
        if (needed <= static_cast<std::size_t>(DataCodewords(version)) * 8) {
            return version;
        }
    }
    return 0;
}

std::optional<QrMatrix> EncodeQr(std::string_view text) {
    const int version = QrVersionFor(text.size());
    if (version == 0) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> codewords = Codewords(text, version);
    std::optional<QrMatrix> best;
    long bestPenalty = std::numeric_limits<long>::max();
    for (int mask = 0; mask < 8; ++mask) {
        Builder builder(version);
        builder.DrawCodewords(codewords);
        builder.ApplyMask(mask);
        builder.DrawFormatBits(mask);
        const long penalty = builder.Penalty();
        if (penalty < bestPenalty) {
            bestPenalty = penalty;
            best = builder.Result();
        }
    }
    return best;
}

}  // namespace util
