#include "web/page_readings.hpp"

#include <algorithm>

namespace web {

PageReading::PageReading(Template page, std::shared_ptr<const FileList> files,
                         std::vector<Template::Piece> pieces,
                         std::shared_ptr<util::ByteBudget> budget)
    : budget_(budget),
      page_(std::move(page)),
      files_(std::move(files)),
      listBytes_(files_->Bytes()),
      body_(Texts(pieces), budget) {
    for (const Template::Piece& piece : pieces) {
        previewPieces_.push_back(piece.usesNames);
    }
    if (budget_) {
        budget_->TakeAnyway(listBytes_);
    }
}

PageReading::~PageReading() {
    if (budget_) {
        budget_->Give(listBytes_);
    }
}

std::vector<std::string> PageReading::Texts(std::vector<Template::Piece>& pieces) {
    std::vector<std::string> texts;
    texts.reserve(pieces.size());
    for (Template::Piece& piece : pieces) {
        texts.push_back(std::move(piece.text));
    }
    return texts;
}

std::shared_ptr<const http::SharedBody> PageReading::Body() const {
    return {shared_from_this(), &body_};
}

std::shared_ptr<const PageReading> PageReadings::Next(const Read& read, const std::string& client) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++askers_;
    if (underWay_.contains(client)) {
        // Asked again before its own reading ended: a client asking in a
        // loop, or more than one request at a time.
        askedDuring_.insert(client);
        SetWidths();
    }
    // One that is under way began before this request: its list could miss
    // what changed since, so only one that begins after it will do.
    const std::uint64_t after = begun_;
    const auto refusedSince = [&] {
        const auto refused = refused_.find(client);
        return refused != refused_.end() && refused->second > after;
    };
    while (newestDone_ <= after && !refusedSince()) {
        if (OneUnderWayAfter(after) || !MayBegin(client)) {
            finished_.wait(lock);
        } else {
            MakeReading(read, client, lock);
        }
    }
    const bool refused = newestDone_ <= after;
    const std::shared_ptr<const PageReading> reading = result_;
    const std::exception_ptr failure = failure_;
    // Only the answers keep it once no one asks any more.
    if (--askers_ == 0) {
        result_.reset();
        refused_.clear();
    }
    if (refused) {
        throw ReadingsOverBudget();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return reading;
}

bool PageReadings::OneUnderWayAfter(std::uint64_t after) const {
    for (const auto& [client, reading] : underWay_) {
        if (reading.walking && reading.number > after) {
            return true;
        }
    }
    return false;
}

std::size_t PageReadings::Walking() const {
    return static_cast<std::size_t>(
        std::count_if(underWay_.begin(), underWay_.end(),
                      [](const auto& entry) { return entry.second.walking; }));
}

bool PageReadings::MayBegin(const std::string& client) const {
    if (Walking() >= kReadingsAtOnce || underWay_.contains(client)) {
        return false;
    }
    // A client that asked again while its last reading was under way, and
    // whose last reading was under way when another client's began, waits
    // for that one to end: a client asking in a loop keeps one walk going,
    // and another device's walk shares the machine with no more of it than
    // the one already under way. A client asking once at a time never waits.
    const auto last = lastReadings_.find(client);
    if (last == lastReadings_.end()) {
        return true;
    }
    for (const auto& [other, reading] : underWay_) {
        if (reading.number > last->second.number && reading.number <= last->second.begunAtEnd) {
            return false;
        }
    }
    return true;
}

// A client that asked again while its reading is under way (one asking in a
// loop, or with many requests at once) walks on one thread while the
// reading of a client asking once at a time is under way, leaving the
// processors to the walk that a person waits for; otherwise it walks as
// wide as any: loops do not slow each other down so (figures:
// bench/README.md, "Mechanisms").
void PageReadings::SetWidths() {
    const bool onceAtATime =
        std::any_of(underWay_.begin(), underWay_.end(),
                    [&](const auto& entry) { return !askedDuring_.contains(entry.first); });
    for (const auto& [client, reading] : underWay_) {
        const bool narrow = onceAtATime && askedDuring_.contains(client);
        reading.width->store(narrow ? 1 : 0, std::memory_order_relaxed);
    }
}

void PageReadings::Ended(const std::string& client, std::uint64_t number) {
    underWay_.erase(client);
    if (askedDuring_.erase(client) > 0) {
        lastReadings_[client] = {number, begun_};
    } else {
        lastReadings_.erase(client);
    }
    // A reading that ended before every one under way began can hold no
    // client back, now or later.
    std::uint64_t oldestUnderWay = begun_ + 1;
    for (const auto& [other, reading] : underWay_) {
        oldestUnderWay = std::min(oldestUnderWay, reading.number);
    }
    std::erase_if(lastReadings_,
                  [&](const auto& entry) { return entry.second.begunAtEnd < oldestUnderWay; });
    SetWidths();
}

// Makes one reading with the lock let go meanwhile: first it waits for its
// budget, holding no place, then for a place if all were taken meanwhile.
// A reading that ends after a newer one has is dropped: its requests take
// the newer one.
void PageReadings::MakeReading(const Read& read, const std::string& client,
                               std::unique_lock<std::mutex>& lock) {
    const std::uint64_t number = ++begun_;
    const auto width = std::make_shared<WalkWidth>(0);
    underWay_.emplace(client, UnderWay{number, width});
    const std::shared_ptr<util::ByteBudget> budget = BudgetOf(client);
    const std::shared_ptr<const PageReading> last = last_.lock();
    lock.unlock();
    const bool withinBudget = WaitForBudget(budget, last);
    lock.lock();
    if (!withinBudget) {
        underWay_.erase(client);
        askedDuring_.erase(client);
        refused_[client] = number;
        finished_.notify_all();
        return;
    }
    finished_.wait(lock, [this] { return Walking() < kReadingsAtOnce; });
    underWay_.at(client).walking = true;
    SetWidths();
    lock.unlock();
    std::shared_ptr<const PageReading> reading;
    std::exception_ptr failure;
    try {
        reading = read(last, *width, budget);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    Ended(client, number);
    if (number > newestDone_) {
        newestDone_ = number;
        if (reading) {
            last_ = reading;
        }
        result_ = std::move(reading);
        failure_ = failure;
    }
    finished_.notify_all();
}

// The share of `client`, made when it has none alive. Shares no reading
// holds any more are let go here.
std::shared_ptr<util::ByteBudget> PageReadings::BudgetOf(const std::string& client) {
    std::erase_if(shares_, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<util::ByteBudget>& kept = shares_[client];
    std::shared_ptr<util::ByteBudget> share = kept.lock();
    if (!share) {
        share = std::make_shared<util::ByteBudget>(staleShare_, whole_);
        kept = share;
    }
    return share;
}

// The last reading is not counted: every new request shares it, and it is
// let go once a newer one is made and its answers are sent. Only clients
// that do not read make older ones pile up; they wait for their own, and
// for the others' only while they hold some themselves.
bool PageReadings::WaitForBudget(const std::shared_ptr<util::ByteBudget>& own,
                                 const std::shared_ptr<const PageReading>& last) {
    const std::uint64_t lastBytes = last ? last->HeldBytes() : 0;
    const std::uint64_t ownLastBytes = last && last->Budget() == own ? lastBytes : 0;
    const auto deadline = std::chrono::steady_clock::now() + budgetWait_;
    return whole_->WaitUntil(
        [&](std::uint64_t wholeTaken) {
            const std::uint64_t ownTaken = own->Taken();
            const std::uint64_t ownStale = ownTaken > ownLastBytes ? ownTaken - ownLastBytes : 0;
            return ownStale <= staleShare_ &&
                   (ownStale == 0 || wholeTaken <= whole_->Total() + lastBytes);
        },
        deadline);
}

}  // namespace web
