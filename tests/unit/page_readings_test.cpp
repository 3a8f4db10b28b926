// Requests for the page share readings of the folders: a crowd asking at
// once costs two readings, each request gets one that began after it, and
// a request from another address does not wait for a crowd's reading.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "web/page_readings.hpp"

namespace {

using web::PageReading;

// What the system says of a thread of this process: whether it sleeps, and
// how often it has gone to sleep.
struct ThreadState {
    bool sleeping = false;
    long sleeps = -1;
};
ThreadState StateOf(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    ThreadState state;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("State:", 0) == 0) {
            state.sleeping = line.find('S') != std::string::npos;
        } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            state.sleeps = std::stol(line.substr(24));
        }
    }
    return state;
}

// The calling thread's id for StateOf.
pid_t ThisThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Waits until `thread` (once it has said who it is) sleeps and stays asleep
// a moment, having gone to sleep more than `sleptBefore` times: it waits in
// its call then, rather than having not got there yet (a fixed pause on a
// slow machine passes with nothing tested). A sleep on a lock held a moment
// would end at once; a waiter's lasts.
void WaitUntilAsleep(const std::atomic<pid_t>& thread, long sleptBefore = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int still = 0;
    long seen = -1;
    while (still < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the thread never waited";
        const pid_t id = thread.load();
        const ThreadState state = id != 0 ? StateOf(id) : ThreadState{};
        if (state.sleeping && state.sleeps > sleptBefore && state.sleeps == seen) {
            ++still;
        } else {
            still = 0;
        }
        seen = state.sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
using web::PageReadings;

// A reading that waits, once begun, until the test lets it finish.
class Gate {
  public:
    std::shared_ptr<const PageReading> Read(bool fail) {
        std::unique_lock<std::mutex> lock(mutex_);
        const int number = ++begun_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return opened_ >= number || openedAlone_.contains(number); });
        if (fail) {
            throw std::runtime_error("reading " + std::to_string(number) + " failed");
        }
        auto files = std::make_shared<web::FileList>();
        files->Add("", "reading-" + std::to_string(number), 0);
        return std::make_shared<const PageReading>(web::Template::Parse(""), std::move(files),
                                                   std::vector<web::Template::Piece>{});
    }
    void WaitUntilBegun(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return begun_ >= count; });
    }
    // Lets readings 1 to `count` finish.
    void Open(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = count;
        changed_.notify_all();
    }
    // Lets reading `number` alone finish.
    void OpenOne(int number) {
        std::lock_guard<std::mutex> lock(mutex_);
        openedAlone_.insert(number);
        changed_.notify_all();
    }
    // A reading through this gate, as PageReadings::Next takes one.
    PageReadings::Read Reader() {
        return [this](const std::shared_ptr<const PageReading>&, const web::WalkWidth&,
                      const std::shared_ptr<util::ByteBudget>&) { return Read(false); };
    }
    int Begun() {
        std::lock_guard<std::mutex> lock(mutex_);
        return begun_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int begun_ = 0;
    int opened_ = 0;
    std::set<int> openedAlone_;
};

std::string NameOf(const std::shared_ptr<const PageReading>& reading) {
    return std::string(reading->Files()->RelativePath(0));
}

TEST(PageReadings, ACrowdSharesTheReadingThatBeginsAfterIt) {
    PageReadings readings;
    Gate gate;
    const PageReadings::Read read = gate.Reader();
    std::shared_ptr<const PageReading> first;
    std::thread early([&] { first = readings.Next(read); });
    gate.WaitUntilBegun(1);
    // Asked while the first reading is under way: it may miss what changed
    // since, so all of these wait for the second one.
    std::vector<std::shared_ptr<const PageReading>> crowd(50);
    std::vector<std::atomic<pid_t>> askers(crowd.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        threads.emplace_back([&, i] {
            askers[i] = ThisThread();
            crowd[i] = readings.Next(read);
        });
    }
    for (const auto& asker : askers) {
        WaitUntilAsleep(asker);
    }
    EXPECT_EQ(gate.Begun(), 1) << "no reading begins while one is under way";
    // Past the second, so that a straggler fails the count below instead
    // of waiting for ever.
    gate.Open(100);
    early.join();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(gate.Begun(), 2);
    EXPECT_EQ(NameOf(first), "reading-1");
    for (const auto& got : crowd) {
        EXPECT_EQ(got.get(), crowd.front().get()) << "one shared reading";
        EXPECT_EQ(NameOf(got), "reading-2");
    }
}

// A client asking in a loop keeps a reading under way all the time; a
// request from another address begins its own at once instead of waiting
// for that one to end, and one address never has two under way.
TEST(PageReadings, AnotherAddressBeginsItsOwnReadingWhileOneIsUnderWay) {
    PageReadings readings;
    Gate gate;
    const PageReadings::Read read = gate.Reader();
    std::shared_ptr<const PageReading> first;
    std::thread flooder([&] { first = readings.Next(read, "10.0.0.1"); });
    gate.WaitUntilBegun(1);
    std::shared_ptr<const PageReading> other;
    std::thread bystander([&] { other = readings.Next(read, "10.0.0.2"); });
    gate.WaitUntilBegun(2);
    gate.OpenOne(2);
    bystander.join();
    EXPECT_EQ(NameOf(other), "reading-2") << "its own, while the first is still under way";

    std::vector<std::shared_ptr<const PageReading>> crowd(20);
    std::vector<std::atomic<pid_t>> askers(crowd.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        threads.emplace_back([&, i] {
            askers[i] = ThisThread();
            crowd[i] = readings.Next(read, "10.0.0.1");
        });
    }
    for (const auto& asker : askers) {
        WaitUntilAsleep(asker);
    }
    EXPECT_EQ(gate.Begun(), 2) << "the address has a reading under way already";
    gate.Open(100);
    flooder.join();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(NameOf(first), "reading-2") << "a reading that ends after a newer one gives way";
    EXPECT_EQ(gate.Begun(), 3);
    for (const auto& got : crowd) {
        EXPECT_EQ(NameOf(got), "reading-3") << "one shared reading, begun after they asked";
    }
}

TEST(PageReadings, AnAddressAskingInALoopWaitsForAnothersReadingToEnd) {
    PageReadings readings;
    Gate gate;
    const PageReadings::Read read = gate.Reader();
    std::shared_ptr<const PageReading> first;
    std::thread looping([&] { first = readings.Next(read, "10.0.0.1"); });
    gate.WaitUntilBegun(1);
    // Asked again while its reading is under way, as a client asking in a
    // loop does.
    std::atomic<pid_t> overlappingThread{0};
    std::thread overlapping([&] {
        overlappingThread = ThisThread();
        readings.Next(read, "10.0.0.1");
    });
    WaitUntilAsleep(overlappingThread);
    std::shared_ptr<const PageReading> other;
    std::thread bystander([&] { other = readings.Next(read, "10.0.0.2"); });
    gate.WaitUntilBegun(2);
    gate.OpenOne(1);
    looping.join();
    EXPECT_EQ(NameOf(first), "reading-1");

    // Its last reading was under way when the other address's began: its
    // next does not walk beside that one.
    std::shared_ptr<const PageReading> again;
    std::atomic<pid_t> nextThread{0};
    std::thread next([&] {
        nextThread = ThisThread();
        again = readings.Next(read, "10.0.0.1");
    });
    WaitUntilAsleep(nextThread);
    EXPECT_EQ(gate.Begun(), 2);
    gate.OpenOne(2);
    bystander.join();
    EXPECT_EQ(NameOf(other), "reading-2");
    gate.WaitUntilBegun(3);
    gate.Open(100);
    next.join();
    overlapping.join();
    EXPECT_EQ(NameOf(again), "reading-3") << "its own, begun after it asked";
}

// Waits for `done` to hold, for at most ten seconds.
template <class Done>
bool Eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Begins a reading for `client` on a thread of its own, then asks again
// while it is under way, as a client asking in a loop does; `asker` is the
// thread that asked again, waiting by the time this returns.
void AskInALoop(PageReadings& readings, const PageReadings::Read& read, const std::string& client,
                Gate& gate, int number, std::vector<std::thread>& threads,
                std::atomic<pid_t>& asker) {
    threads.emplace_back([&readings, read, client] { readings.Next(read, client); });
    gate.WaitUntilBegun(number);
    threads.emplace_back([&readings, read, client, &asker] {
        asker = ThisThread();
        readings.Next(read, client);
    });
    WaitUntilAsleep(asker);
}

TEST(PageReadings, AddressesAskingInALoopWalkOnOneThreadWhileAPersonsReadingIsUnderWay) {
    PageReadings readings;
    Gate gate;
    std::atomic<const web::WalkWidth*> first{nullptr};
    std::atomic<const web::WalkWidth*> second{nullptr};
    std::atomic<const web::WalkWidth*> person{nullptr};
    // A reading that tells where its walk's width is kept.
    auto readAs = [&gate](std::atomic<const web::WalkWidth*>* seen) {
        return [&gate, seen](const std::shared_ptr<const PageReading>&, const web::WalkWidth& width,
                             const auto&) {
            *seen = &width;
            return gate.Read(false);
        };
    };
    std::vector<std::thread> threads;
    std::atomic<pid_t> firstAsker{0};
    std::atomic<pid_t> secondAsker{0};
    AskInALoop(readings, readAs(&first), "10.0.0.1", gate, 1, threads, firstAsker);
    EXPECT_EQ(first.load()->load(), 0u) << "alone it walks as wide as any";
    AskInALoop(readings, readAs(&second), "10.0.0.2", gate, 2, threads, secondAsker);
    EXPECT_TRUE(Eventually([&] { return first.load()->load() == 0 && second.load()->load() == 0; }))
        << "two loops do not narrow each other";

    std::thread once([&] { readings.Next(readAs(&person), "10.0.0.3"); });
    gate.WaitUntilBegun(3);
    EXPECT_TRUE(Eventually([&] { return first.load()->load() == 1 && second.load()->load() == 1; }))
        << "beside a person's reading the loops walk on one thread";
    EXPECT_EQ(person.load()->load(), 0u) << "the person's walk is not narrowed";
    gate.OpenOne(3);
    once.join();
    EXPECT_EQ(first.load()->load(), 0u) << "the person's reading ended: as wide again";
    EXPECT_EQ(second.load()->load(), 0u);
    gate.Open(100);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(PageReadings, AnAddressAskingOnceAtATimeNeverWaitsForAnothers) {
    PageReadings readings;
    Gate gate;
    const PageReadings::Read read = gate.Reader();
    std::thread reload([&] { readings.Next(read, "10.0.0.1"); });
    gate.WaitUntilBegun(1);
    std::thread other([&] { readings.Next(read, "10.0.0.2"); });
    gate.WaitUntilBegun(2);
    gate.OpenOne(1);
    reload.join();
    // The page shown, the user asks again while the other device's reading
    // is still under way: a reading of its own begins at once.
    std::thread again([&] { readings.Next(read, "10.0.0.1"); });
    gate.WaitUntilBegun(3);
    gate.Open(100);
    other.join();
    again.join();
}

TEST(PageReadings, NoMoreReadingsAtOnceThanTheCap) {
    PageReadings readings;
    Gate gate;
    const PageReadings::Read read = gate.Reader();
    std::vector<std::thread> threads;
    std::vector<std::atomic<pid_t>> askers(web::kReadingsAtOnce + 3);
    for (std::size_t i = 0; i < askers.size(); ++i) {
        threads.emplace_back([&, i] {
            askers[i] = ThisThread();
            readings.Next(read, "10.0.0." + std::to_string(i));
        });
    }
    for (const auto& asker : askers) {
        WaitUntilAsleep(asker);
    }
    EXPECT_EQ(gate.Begun(), static_cast<int>(web::kReadingsAtOnce));
    gate.Open(100);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

TEST(PageReadings, AFailureReachesItsRequestsAndTheNextRequestReadsAgain) {
    PageReadings readings;
    Gate gate;
    gate.Open(100);
    EXPECT_THROW(
        readings.Next([&](const auto&, const auto&, const auto&) { return gate.Read(true); }),
        std::runtime_error);
    const auto next =
        readings.Next([&](const auto&, const auto&, const auto&) { return gate.Read(false); });
    EXPECT_EQ(NameOf(next), "reading-2");
}

TEST(PageReadings, TheLastReadingIsOfferedWhileAnAnswerHoldsIt) {
    PageReadings readings;
    Gate gate;
    gate.Open(100);
    std::shared_ptr<const PageReading> offered;
    auto read = [&](const std::shared_ptr<const PageReading>& last, const web::WalkWidth&,
                    const auto&) {
        offered = last;
        return gate.Read(false);
    };
    auto held = readings.Next(read);
    readings.Next(read);
    EXPECT_EQ(offered.get(), held.get()) << "an answer still holds it: it may be given again";
    held.reset();
    readings.Next(read);
    EXPECT_EQ(offered.get(), nullptr) << "no answer holds it: no copy of a page stays behind";
}

// A reading that holds about `bytes`, taken from `budget`.
std::shared_ptr<const PageReading> ReadingOf(std::size_t bytes,
                                             const std::shared_ptr<util::ByteBudget>& budget) {
    auto files = std::make_shared<web::FileList>();
    files->Add("", std::string(bytes, 'n'), 0);
    return std::make_shared<const PageReading>(web::Template::Parse(""), std::move(files),
                                               std::vector<web::Template::Piece>{}, budget);
}

// Answers that are never read keep older readings alive: past the budget a
// reading waits for them to be let go, and its requests are refused when
// they are not. The last reading is never what keeps the next one waiting.
TEST(PageReadings, OlderReadingsStillHeldKeepTheNextWithinABudget) {
    using namespace std::chrono_literals;
    PageReadings readings(1000, 1000, 200ms);
    auto read = [&](const auto&, const auto&, const auto& budget) {
        return ReadingOf(2000, budget);
    };
    auto first = readings.Next(read);
    auto second = readings.Next(read);
    EXPECT_GE(first->HeldBytes(), 2000u);
    EXPECT_THROW(readings.Next(read), web::ReadingsOverBudget)
        << "the first is older than the last and over the budget";
    std::thread answerSent([&] {
        std::this_thread::sleep_for(50ms);
        first.reset();
    });
    EXPECT_NO_THROW(readings.Next(read)) << "the first let go while the next waits";
    answerSent.join();
    second.reset();
    for (int i = 0; i < 5; ++i) {
        EXPECT_NO_THROW(readings.Next(read)) << "nothing stale is held any more";
    }
}

// One address uploads again and again and never reads its answers: the
// pages it keeps are charged to it. Its next reading waits for them and is
// refused, while another address's page comes at once, also with the
// whole budget full; past the whole, an address already holding some waits.
TEST(PageReadings, AnAddressThatDoesNotReadWaitsForItsOwnPagesOnly) {
    using namespace std::chrono_literals;
    // A reading that waited for its budget would be refused after a second.
    PageReadings readings(3000, 5000, 1s);
    auto read = [&](const auto&, const auto&, const auto& budget) {
        return ReadingOf(2000, budget);
    };
    std::vector<std::shared_ptr<const PageReading>> unread;
    for (int i = 0; i < 3; ++i) {
        unread.push_back(readings.Next(read, "10.0.0.1"));
    }
    EXPECT_THROW(readings.Next(read, "10.0.0.1"), web::ReadingsOverBudget);

    // A reading waiting for its budget holds no place: another address's
    // request that arrives meanwhile is not held up by it. (The waiting one
    // may then take that address's reading, which began after it asked.)
    std::atomic<pid_t> waitingThread{0};
    std::thread waiting([&] {
        waitingThread = ThisThread();
        try {
            readings.Next(read, "10.0.0.1");
        } catch (const web::ReadingsOverBudget&) {
        }
    });
    WaitUntilAsleep(waitingThread);
    std::shared_ptr<const PageReading> other;
    EXPECT_NO_THROW(other = readings.Next(read, "10.0.0.2")) << "it did not wait for the budget";
    waiting.join();

    // The whole is over its budget now; an address holding nothing still
    // reads, one holding an unread page waits.
    const auto third = readings.Next(read, "10.0.0.3");
    EXPECT_NO_THROW(readings.Next(read, "10.0.0.4"));
    EXPECT_THROW(readings.Next(read, "10.0.0.3"), web::ReadingsOverBudget);
    unread.clear();
    EXPECT_NO_THROW(readings.Next(read, "10.0.0.1")) << "its pages let go, it reads again";
}

}  // namespace
