// Readings of the shared folders, each shared by every request for the
// page that arrived before it began: however many clients ask, at most one
// reading is under way and one more waits to begin, and every answer of a
// reading holds the same bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/compression.hpp"
#include "web/file_list.hpp"
#include "web/page_template.hpp"

namespace web {

// One reading: the list, and the page made from it in the template's
// pieces (Template::RenderPieces), with the preview absent. The pieces it
// hands out keep the whole reading alive.
class PageReading : public std::enable_shared_from_this<PageReading> {
  public:
    PageReading(Template page, std::shared_ptr<const FileList> files,
                std::vector<Template::Piece> pieces);

    const Template& Page() const { return page_; }
    const std::shared_ptr<const FileList>& Files() const { return files_; }
    std::size_t PieceCount() const { return pieces_.size(); }
    bool UsesPreview(std::size_t index) const { return pieces_[index].usesNames; }
    std::shared_ptr<const std::string> Piece(std::size_t index) const;
    // The piece deflated; all pieces are deflated at the first ask.
    std::shared_ptr<const http::Deflated> DeflatedPiece(std::size_t index) const;

  private:
    Template page_;
    std::shared_ptr<const FileList> files_;
    std::vector<Template::Piece> pieces_;
    mutable std::once_flag deflatedOnce_;
    mutable std::vector<http::Deflated> deflated_;
};

class PageReadings {
  public:
    // Makes a reading; it is given the last one, if any answer still holds
    // it, and gives it back when nothing has changed.
    using Read = std::function<std::shared_ptr<const PageReading>(
        const std::shared_ptr<const PageReading>& last)>;

    // A reading that began after this call: the next one to begin, made by
    // this thread or by another asking at the same time. What `read`
    // throws reaches every request of that reading.
    std::shared_ptr<const PageReading> Next(const Read& read);

  private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::uint64_t begun_ = 0;
    std::uint64_t done_ = 0;
    // Threads in Next(): the result is kept for them, and let go by the last.
    int askers_ = 0;
    // The result of the last reading; once taken only answers keep it
    // alive, so an idle server holds no page.
    std::shared_ptr<const PageReading> result_;
    std::weak_ptr<const PageReading> last_;
    std::exception_ptr failure_;
};

}  // namespace web
