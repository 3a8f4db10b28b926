// A single-flight page snapshot: readings of the shared folders, each
// shared by every request for the page that arrived before it began. Each client address has at
// most one reading under way, and the server at most kReadingsAtOnce: a client asking in a loop
// keeps one reading going and shares it with itself, while another device's request begins its own
// instead of waiting for that one to end, and the looping client's next one waits for it; while the
// other's is under way, the looping client's walk goes on one thread, and looping clients leave one
// of the places free for such a request. Every answer of a reading holds the same bytes. Readings
// older than the last one live on only in answers still being sent; together they stay within a
// budget.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/shared_body.hpp"
#include "util/byte_budget.hpp"
#include "web/file_list.hpp"
#include "web/page_template.hpp"

namespace web {

// What the readings older than the last one may hold, those begun for one
// client address and those of all together. Each upload changes the list,
// so clients that upload and never read their answers would otherwise hold
// a page each. The bytes are charged to the address whose request began the
// reading: an address that does not read its answers waits for its own,
// while one that holds none begins its reading even when all together hold
// more than the whole budget (past it, only addresses holding nothing do).
inline constexpr std::uint64_t kStaleReadingsShare = 64ull << 20;
inline constexpr std::uint64_t kStaleReadingsBudget = 256ull << 20;
// Readings under way at once, over every client. A LAN has a handful of
// devices; one address asking in a loop holds one of these, and each
// reading walks on a few threads of its own.
inline constexpr std::size_t kReadingsAtOnce = 3;
// How long a reading waits for older ones to be let go before its requests
// are refused.
inline constexpr std::chrono::seconds kReadingBudgetWait{10};

// The older readings still held did not shrink within the budget in time:
// the page can be asked for again in a moment.
class ReadingsOverBudget : public std::runtime_error {
  public:
    ReadingsOverBudget() : std::runtime_error("older pages still held fill the budget") {}
};

// One reading: the list, and the page made from it in the template's
// pieces (Template::RenderPieces), with the preview absent, as a body that
// every answer of the reading shares. The body it hands out keeps the whole
// reading alive. What it holds is taken from `budget`, when given, until it
// ends.
class PageReading : public std::enable_shared_from_this<PageReading> {
  public:
    PageReading(Template page, std::shared_ptr<const FileList> files,
                std::vector<Template::Piece> pieces,
                std::shared_ptr<util::ByteBudget> budget = nullptr);
    ~PageReading();
    PageReading(const PageReading&) = delete;
    PageReading& operator=(const PageReading&) = delete;

    const Template& Page() const { return page_; }
    const std::shared_ptr<const FileList>& Files() const { return files_; }
    // What its memory is taken from.
    const std::shared_ptr<util::ByteBudget>& Budget() const { return budget_; }
    // Which pieces show the preview, and so are an upload's answer's own.
    const std::vector<bool>& PreviewPieces() const { return previewPieces_; }
    std::shared_ptr<const http::SharedBody> Body() const;
    // The memory of the list and the page, its deflated pieces included.
    std::uint64_t HeldBytes() const { return listBytes_ + body_.HeldBytes(); }

  private:
    static std::vector<std::string> Texts(std::vector<Template::Piece>& pieces);

    std::shared_ptr<util::ByteBudget> budget_;
    Template page_;
    std::shared_ptr<const FileList> files_;
    std::uint64_t listBytes_;
    std::vector<bool> previewPieces_;
    http::SharedBody body_;
};

class PageReadings {
  public:
    explicit PageReadings(std::uint64_t staleShare = kStaleReadingsShare,
                          std::uint64_t staleBudget = kStaleReadingsBudget,
                          std::chrono::milliseconds budgetWait = kReadingBudgetWait)
        : staleShare_(staleShare),
          whole_(std::make_shared<util::ByteBudget>(staleBudget)),
          budgetWait_(budgetWait) {}

    // Makes a reading; it is given the last one, if any answer still holds
    // it, and gives it back when nothing has changed, the width its walk
    // may take, which changes as other readings begin and end, and the
    // budget a new reading takes its memory from.
    using Read = std::function<std::shared_ptr<const PageReading>(
        const std::shared_ptr<const PageReading>& last, const WalkWidth& width,
        const std::shared_ptr<util::ByteBudget>& budget)>;

    // A reading that began after this call, made by this thread or by
    // another asking at the same time: one under way that began after this
    // call when there is one, else a new one, which begins once `client`
    // has none under way, fewer than kReadingsAtOnce are, and (if it asked
    // again while its last was under way, and that one overlapped others)
    // those of other clients that began while its last was under way have
    // ended and a place is left over for a client asking once at a time.
    // What `read` throws reaches every request of that reading. A reading
    // begins once the readings older than the last one that `client`
    // began hold no more than its share, and those of all clients no more
    // than the whole budget or `client` holds none; until then it holds no
    // place and no request of another client waits for it. When that is
    // still not so after `budgetWait`, the requests of `client` waiting for
    // it get ReadingsOverBudget.
    std::shared_ptr<const PageReading> Next(const Read& read, const std::string& client = "");

  private:
    // Waits for the budget of a reading of `client`; false when it did not
    // come in time.
    bool WaitForBudget(const std::shared_ptr<util::ByteBudget>& own,
                       const std::shared_ptr<const PageReading>& last);
    std::shared_ptr<util::ByteBudget> BudgetOf(const std::string& client);
    // Whether a reading that began after reading `after` is walking.
    bool OneUnderWayAfter(std::uint64_t after) const;
    std::size_t Walking() const;
    bool MayBegin(const std::string& client) const;
    // Takes the ended reading `number` of `client` off those under way.
    void Ended(const std::string& client, std::uint64_t number);
    // Sets the width of every walk under way.
    void SetWidths();
    void MakeReading(const Read& read, const std::string& client,
                     std::unique_lock<std::mutex>& lock);

    const std::uint64_t staleShare_;
    const std::shared_ptr<util::ByteBudget> whole_;
    const std::chrono::milliseconds budgetWait_;
    // Each client's share of the whole, alive while a reading of it is.
    std::map<std::string, std::weak_ptr<util::ByteBudget>> shares_;
    // The number of the last reading of a client that was refused for its
    // budget: its requests that arrived before it are refused too. Kept
    // while anyone asks.
    std::map<std::string, std::uint64_t> refused_;
    std::mutex mutex_;
    std::condition_variable finished_;
    // Readings are numbered as they begin; they may end in another order.
    std::uint64_t begun_ = 0;
    // The number of the newest reading that has ended.
    std::uint64_t newestDone_ = 0;
    // The readings under way, by the client whose request began each.
    struct UnderWay {
        std::uint64_t number;
        // Its walk's width, which the reading's thread holds too.
        std::shared_ptr<WalkWidth> width;
        // False while it waits for its budget.
        bool walking = false;
    };
    std::map<std::string, UnderWay> underWay_;
    // The last reading of each client that asked again while it was under
    // way, kept while others that began before it ended may be under way:
    // its number, and begun_ at its end.
    struct LastReading {
        std::uint64_t number;
        std::uint64_t begunAtEnd;
    };
    std::map<std::string, LastReading> lastReadings_;
    // Clients with a reading under way that asked again meanwhile.
    std::set<std::string> askedDuring_;
    // Threads in Next(): the result is kept for them, and let go by the last.
    int askers_ = 0;
    // The result of the newest reading that has ended; once taken only answers keep it
    // alive, so an idle server holds no page.
    std::shared_ptr<const PageReading> result_;
    std::weak_ptr<const PageReading> last_;
    std::exception_ptr failure_;
};

}  // namespace web
