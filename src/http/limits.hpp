// The engine's limits, timeouts and sizes, in one place: every file of the
// engine names these instead of repeating a number. (What the operator's
// console queues and how often it redraws are the console's own, in
// server/operator_console.cpp; how many sockets one wait of the system
// reports is the platform's, platform::ReadinessSet::kMostAtOnce.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

// How long a kept-alive connection may wait for its next request: long
// enough for a user clicking through the page, short enough to free idle slots.
inline constexpr std::chrono::milliseconds kIdleTimeout{15000};
// How long a request header may take once its first byte has arrived: a
// client trickling its header (slowloris) is cut off by then.
inline constexpr std::chrono::milliseconds kHeaderTimeout{10000};
// How long a body read or an answer write may make no progress at all: a
// phone on weak Wi-Fi stalls for seconds, not for a minute.
inline constexpr std::chrono::milliseconds kTransferTimeout{60000};
// A body or an answer that moves less than kMinimumRate bytes a second on
// average over a kRateWindow is cut: a phone on weak Wi-Fi moves twenty
// times that, a client trickling a byte a second would hold its place forever.
inline constexpr std::uint64_t kMinimumRate = 1024;
inline constexpr std::chrono::milliseconds kRateWindow{60000};
// The largest request header accepted; browsers send well under 8 KiB.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// Unread body bytes up to this size are skipped to keep the connection open.
inline constexpr std::uint64_t kSkipLimit = 64 * 1024;
// The piece of socket data read at once while a header arrives.
inline constexpr std::size_t kReadBlock = 16 * 1024;
// A file answer up to this size is read into a buffer and sent with its
// header in one write: a header and a body sent apart cost a second system
// call and a second segment the client wakes for. Small, because a client
// that reads slowly holds the buffer for as long as it takes.
inline constexpr std::uint64_t kInlineFileLimit = 16 * 1024;
// Past this many open connections the oldest idle one is closed for a new
// one; when none is idle, new ones wait in the listen queue.
inline constexpr std::size_t kMaxConnections = 4096;
// The share of one client address: a LAN has a handful of devices, and a
// browser opens six connections, a download manager sixteen; one device
// cannot take every place.
inline constexpr std::size_t kMaxConnectionsPerClient = 256;
// After refusing a body, how long and how much of it is still read so the
// client sees the answer instead of a connection reset.
inline constexpr std::chrono::milliseconds kLingerTime{2000};
inline constexpr std::uint64_t kLingerBytes = 64ull << 20;
// How long the accept loop may wait to write the refusal of a connection it
// has no descriptor for; the answer fits any socket's buffer at once.
inline constexpr std::chrono::milliseconds kRefusalWrite{100};
// The accept loop wakes this often to notice an interrupt.
inline constexpr std::chrono::milliseconds kAcceptPoll{500};
// How long the accept loop rests when accepting fails for want of
// descriptors or memory, so running connections can finish first.
inline constexpr std::chrono::milliseconds kAcceptBackoff{50};
// How long the accept loop waits for a free connection slot before it
// looks at the interrupt again.
inline constexpr std::chrono::milliseconds kSlotWait{200};
// Bodies and file answers of this size or more are reported to the
// observer as transfers; smaller ones end long before anyone could watch.
inline constexpr std::uint64_t kReportedTransfer = 256 * 1024;
// Connections take a socket and, while they upload or download, a file;
// the rest of the server (listener, console, folder walks, the reserve)
// keeps this many for itself. The connection cap follows from them.
inline constexpr std::uint64_t kDescriptorsPerConnection = 2;
inline constexpr std::uint64_t kDescriptorsKept = 64;
// Past this size a page is deflated in parts on several threads (at most
// kDeflateParts, each at least kDeflatePartLeast), joined into one stream.
inline constexpr std::size_t kDeflateInPartsFrom = 256 * 1024;
inline constexpr std::size_t kDeflatePartLeast = 128 * 1024;
inline constexpr std::size_t kDeflateParts = 8;
// The stack of a connection thread: a small one keeps thousands cheap. Four
// times the least that the whole end-to-end suite passes with under
// AddressSanitizer, whose frames are the largest (64 KiB).
inline constexpr std::size_t kThreadStack = 256 * 1024;
// The most requests a loop's thread answers on one connection before it
// turns to the others it serves (a client that keeps sending would have it
// to itself).
inline constexpr std::size_t kRequestsPerTurn = 16;
// How often a loop's thread looks for connections idle past kIdleTimeout.
inline constexpr std::chrono::milliseconds kLoopSweepInterval{1000};
// Threads that served a connection away from its loop wait this long, this
// many a loop, to run the loop when the next connection leaves it: a wake
// instead of a new thread for a connection that leaves now and then. More
// spares were measured under a page flood and gained nothing (figures:
// bench/README.md, "Mechanisms").
inline constexpr std::chrono::seconds kSpareThreadWait{10};
inline constexpr std::size_t kSpareThreads = 2;

}  // namespace http
