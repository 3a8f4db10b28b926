#include "http/shared_body.hpp"

namespace http {

SharedBody::SharedBody(std::vector<std::string> pieces, std::shared_ptr<util::ByteBudget> budget)
    : budget_(std::move(budget)), pieces_(std::move(pieces)) {
    std::uint64_t bytes = 0;
    for (const std::string& piece : pieces_) {
        bytes += piece.capacity();
    }
    Hold(bytes);
}

SharedBody::~SharedBody() {
    if (budget_) {
        budget_->Give(held_.load());
    }
}

void SharedBody::Hold(std::uint64_t bytes) const {
    held_ += bytes;
    if (budget_) {
        budget_->TakeAnyway(bytes);
    }
}

const Deflated& SharedBody::DeflatedPiece(std::size_t index) const {
    std::call_once(deflatedOnce_, [this] {
        std::vector<Deflated> deflated;
        std::uint64_t bytes = 0;
        for (const std::string& piece : pieces_) {
            deflated.push_back(Deflate(piece));
            bytes += deflated.back().bytes.capacity();
        }
        deflated_ = std::move(deflated);
        Hold(bytes);
    });
    return deflated_[index];
}

SharedBodyBytes::SharedBodyBytes(const SharedBody& body,
                                 const std::vector<std::pair<std::size_t, std::string>>& own,
                                 bool gzip) {
    auto ownText = [&](std::size_t index) -> const std::string* {
        for (const auto& [at, text] : own) {
            if (at == index) {
                return &text;
            }
        }
        return nullptr;
    };
    std::vector<const Deflated*> deflated;
    if (gzip) {
        parts_.push_back(Keep(GzipHeader()));
    }
    for (std::size_t i = 0; i < body.PieceCount(); ++i) {
        const std::string* replaced = ownText(i);
        if (!gzip) {
            parts_.push_back(replaced ? Keep(*replaced) : std::string_view(body.Piece(i)));
            continue;
        }
        const Deflated* piece = &body.DeflatedPiece(i);
        if (replaced) {
            piece = &deflated_.emplace_back(Deflate(*replaced));
        }
        deflated.push_back(piece);
        parts_.push_back(piece->bytes);
    }
    if (gzip) {
        parts_.push_back(Keep(GzipEnd(deflated)));
    }
    for (const std::string_view part : parts_) {
        size_ += part.size();
    }
}

std::string_view SharedBodyBytes::Keep(std::string text) {
    return made_.emplace_back(std::move(text));
}

}  // namespace http
