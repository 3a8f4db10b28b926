#include "web/page_readings.hpp"

namespace web {

PageReading::PageReading(Template page, std::shared_ptr<const FileList> files,
                         std::vector<Template::Piece> pieces)
    : page_(std::move(page)), files_(std::move(files)), pieces_(std::move(pieces)) {}

std::shared_ptr<const std::string> PageReading::Piece(std::size_t index) const {
    return {shared_from_this(), &pieces_[index].text};
}

std::shared_ptr<const http::Deflated> PageReading::DeflatedPiece(std::size_t index) const {
    std::call_once(deflatedOnce_, [this] {
        std::vector<http::Deflated> deflated;
        for (const Template::Piece& piece : pieces_) {
            deflated.push_back(http::Deflate(piece.text));
        }
        deflated_ = std::move(deflated);
    });
    return {shared_from_this(), &deflated_[index]};
}

std::shared_ptr<const PageReading> PageReadings::Next(const Read& read) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++askers_;
    // One that is under way began before this request: its list could miss
    // what changed since, so the one after it is the first that will do.
    const std::uint64_t wanted = begun_ + 1;
    while (done_ < wanted) {
        if (begun_ > done_) {
            finished_.wait(lock);
            continue;
        }
        ++begun_;
        const std::shared_ptr<const PageReading> last = last_.lock();
        lock.unlock();
        std::shared_ptr<const PageReading> reading;
        std::exception_ptr failure;
        try {
            reading = read(last);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        last_ = reading;
        result_ = std::move(reading);
        failure_ = failure;
        ++done_;
        finished_.notify_all();
    }
    const std::shared_ptr<const PageReading> reading = result_;
    const std::exception_ptr failure = failure_;
    // Only the answers keep it once no one asks any more.
    if (--askers_ == 0) {
        result_.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return reading;
}

}  // namespace web
