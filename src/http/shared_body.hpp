// A body made of pieces that many answers send alike (the page of one
// reading of the folders): made once and held once, and deflated once, at
// the first answer that goes out gzip-compressed. The engine sends it plain
// or compressed, as each request accepts; an answer may put text of its own
// in place of some pieces.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/compression.hpp"
#include "util/byte_budget.hpp"

namespace http {

class SharedBody {
  public:
    // What it holds, the deflated pieces too once made, is taken from
    // `budget` (when given) until it ends.
    SharedBody(std::vector<std::string> pieces, std::shared_ptr<util::ByteBudget> budget);
    ~SharedBody();
    SharedBody(const SharedBody&) = delete;
    SharedBody& operator=(const SharedBody&) = delete;

    std::size_t PieceCount() const { return pieces_.size(); }
    const std::string& Piece(std::size_t index) const { return pieces_[index]; }
    // The piece deflated, ending in a sync flush; all are made at the first ask.
    const Deflated& DeflatedPiece(std::size_t index) const;
    std::uint64_t HeldBytes() const { return held_.load(); }

  private:
    void Hold(std::uint64_t bytes) const;

    std::shared_ptr<util::ByteBudget> budget_;
    mutable std::atomic<std::uint64_t> held_ = 0;
    std::vector<std::string> pieces_;
    mutable std::once_flag deflatedOnce_;
    mutable std::vector<Deflated> deflated_;
};

// The bytes an answer with a shared body sends: its pieces as they are, or
// one gzip stream (RFC 1952) of them, with the answer's own text in place of
// the pieces it replaces.
class SharedBodyBytes {
  public:
    SharedBodyBytes(const SharedBody& body,
                    const std::vector<std::pair<std::size_t, std::string>>& own, bool gzip);
    const std::vector<std::string_view>& Parts() const { return parts_; }
    std::uint64_t Size() const { return size_; }

  private:
    std::string_view Keep(std::string text);

    std::deque<std::string> made_;  // the own pieces, gzip's head and end
    std::deque<Deflated> deflated_;
    std::vector<std::string_view> parts_;
    std::uint64_t size_ = 0;
};

}  // namespace http
