// Linux and other POSIX systems.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <type_traits>

#include "platform/platform.hpp"

namespace platform {

const char* const kLineEnd = "\n";
const char kSeparator = '/';

bool IsSeparator(char c) {
    return c == '/';
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.string();
}

bool IsPlainEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) {
        return false;
    }
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool IsSafePathSegment(std::string_view) {
    return true;
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> RegistryDesktopPath() {
    return std::nullopt;
}

// ---- console --------------------------------------------------------------

void ClearConsole() {
    // Clearing a pipe or a file would only leave escape bytes in it.
    if (::isatty(STDOUT_FILENO)) {
        WriteStream(Stream::kOutput, "\x1b[H\x1b[2J\x1b[3J");
    }
}

void WriteStream(Stream stream, std::string_view utf8) {
    const int fd = stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
    while (!utf8.empty()) {
        const ssize_t written = ::write(fd, utf8.data(), utf8.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // a closed console loses the text, nothing more
        }
        utf8.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool StreamIsTerminal(Stream stream) {
    return ::isatty(stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

bool StreamShowsColours(Stream) {
    return true;
}

namespace {

std::atomic<bool> gInterrupted{false};
// Written once by the signal handler and never drained, so every waiter
// polling it sees the interrupt.
int gInterruptPipe[2] = {-1, -1};

void OnInterrupt(int) {
    gInterrupted.store(true);
    if (gInterruptPipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(gInterruptPipe[1], &byte, 1);
    }
}

}  // namespace

void InstallInterruptHandler() {
    if (gInterruptPipe[0] < 0 && ::pipe(gInterruptPipe) == 0) {
        ::fcntl(gInterruptPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(gInterruptPipe[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(gInterruptPipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    // A peer that closes early must give a write error, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() {
    return gInterrupted.load();
}

void RestoreDefaultInterrupt() {
    ::signal(SIGINT, SIG_DFL);
}

LineResult ReadLine(std::string& line, bool interruptible) {
    line.clear();
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gInterruptPipe[0], POLLIN, 0}};
        nfds_t count = (interruptible && gInterruptPipe[0] >= 0) ? 2 : 1;
        if (interruptible && gInterrupted.load()) {
            return LineResult::kInterrupted;
        }
        int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LineResult::kEnd;
        }
        if (count == 2 && fds[1].revents != 0) {
            return LineResult::kInterrupted;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return line.empty() ? LineResult::kEnd : LineResult::kLine;
        }
        if (c == '\n') {
            return LineResult::kLine;
        }
        line.push_back(c);
    }
}

bool WaitForConnection(SocketHandle listener, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{static_cast<int>(listener), POLLIN, 0}, {gInterruptPipe[0], POLLIN, 0}};
    nfds_t count = gInterruptPipe[0] >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (gInterrupted.load() || (count == 2 && ready > 0 && fds[1].revents != 0)) {
        return false;
    }
    return true;
}

// ---- sockets --------------------------------------------------------------

bool WaitForSocket(SocketHandle socket, SocketWait direction, std::chrono::milliseconds timeout) {
    pollfd fd{static_cast<int>(socket),
              static_cast<short>(direction == SocketWait::kRead ? POLLIN : POLLOUT), 0};
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return ready != 0;
        }
    }
}

// ---- files ----------------------------------------------------------------

namespace {
std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}
}  // namespace

InputFile::~InputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(other.handle_), size_(other.size_), mtimeNs_(other.mtimeNs_) {
    other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        size_ = other.size_;
        mtimeNs_ = other.mtimeNs_;
        other.handle_ = -1;
    }
    return *this;
}

namespace {
std::int64_t ModificationNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

InputFile InputFile::Open(const std::string& path, std::error_code& ec) {
    InputFile file;
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
    // nothing for the regular files that are kept.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ec = LastError();
        return file;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = LastError();
        ::close(fd);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        ::close(fd);
        return file;
    }
    file.handle_ = fd;
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    file.mtimeNs_ = ModificationNs(st);
    ec.clear();
    return file;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t n,
                              std::error_code& ec) {
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ec = LastError();
            return 0;
        }
        ec.clear();
        return static_cast<std::size_t>(got);
    }
}

namespace {
// The socket's send buffer is full: waits for room, or fails with timed_out
// once the client has taken nothing for `stall`.
bool WaitForRoom(SocketHandle socket, std::chrono::milliseconds stall, std::error_code& ec) {
    if (WaitForSocket(socket, SocketWait::kWrite, stall)) {
        return true;
    }
    ec = std::make_error_code(std::errc::timed_out);
    return false;
}
}  // namespace

void InputFile::SendTo(SocketHandle socket, std::uint64_t offset, std::uint64_t length,
                       std::chrono::milliseconds stall, std::error_code& ec,
                       std::atomic<std::uint64_t>* progress, RateFloor* floor) {
    ec.clear();
    int out = static_cast<int>(socket);
#if defined(__linux__)
    // A large file leaves in full segments when corked (measured: steadier
    // and faster single downloads); small answers skip the two extra calls.
    struct Cork {
        int fd;
        explicit Cork(int socket) : fd(socket) { Set(1); }
        ~Cork() { Set(0); }
        void Set(int flag) const { ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &flag, sizeof flag); }
    };
    std::optional<Cork> cork;
    if (length > (256u << 10)) {
        cork.emplace(out);
    }
    off_t position = static_cast<off_t>(offset);
    while (length > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        ssize_t sent = ::sendfile(out, static_cast<int>(handle_), &position, chunk);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitForRoom(socket, stall, ec)) {
                return;
            }
            continue;
        }
        if (sent < 0) {
            ec = LastError();
            return;
        }
        if (sent == 0) {
            // The file shrank under us: the answer can no longer be completed.
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        length -= static_cast<std::uint64_t>(sent);
        if (progress) {
            progress->fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
        }
        if (floor && !floor->Moved(static_cast<std::uint64_t>(sent))) {
            ec = std::make_error_code(std::errc::timed_out);
            return;
        }
    }
#else
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    while (length > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 16));
        std::size_t got = ReadAt(offset, buffer.get(), want, ec);
        if (ec) {
            return;
        }
        if (got == 0) {
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        std::size_t done = 0;
        while (done < got) {
            ssize_t sent = ::send(out, buffer.get() + done, got - done, 0);
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!WaitForRoom(socket, stall, ec)) {
                    return;
                }
                continue;
            }
            if (sent <= 0) {
                ec = LastError();
                return;
            }
            done += static_cast<std::size_t>(sent);
            if (progress) {
                progress->fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
            }
            if (floor && !floor->Moved(static_cast<std::uint64_t>(sent))) {
                ec = std::make_error_code(std::errc::timed_out);
                return;
            }
        }
        offset += got;
        length -= got;
    }
#endif
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::CreateUnique(const std::string& folder, const std::string& prefix,
                              std::error_code& ec) {
    // Trivially destructible, so nothing runs when the thread ends (see
    // StartDetachedThread on Windows).
    static_assert(std::is_trivially_destructible_v<std::mt19937_64>);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        std::string path = folder;
        if (!path.empty() && path.back() != '/') {
            path += '/';
        }
        path += prefix;
        path += suffix;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            handle_ = fd;
            path_ = path;
            ec.clear();
            return;
        }
        if (errno != EEXIST) {
            ec = LastError();
            return;
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
}

void OutputFile::Write(const char* data, std::size_t n, std::error_code& ec) {
    ec.clear();
    while (n > 0) {
        ssize_t written = ::write(static_cast<int>(handle_), data, n);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            ec = LastError();
            return;
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
}

namespace {

// Makes the folder's entries durable, so a rename into it survives a crash.
// Some file systems cannot sync a folder; the file itself is synced already.
void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void OutputFile::CommitAs(const std::string& target, std::error_code& ec) {
    ec.clear();
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // On disk before it takes the target's name: an answered upload
    // survives a crash or power loss. close() is where some file systems
    // report a full disk.
    const bool synced = ::fdatasync(fd) == 0;
    if (!synced) {
        ec = LastError();
    }
    if (::close(fd) != 0 && synced) {
        ec = LastError();
    }
    if (ec || ::rename(path_.c_str(), target.c_str()) != 0) {
        if (!ec) {
            ec = LastError();
        }
        ::unlink(path_.c_str());
        path_.clear();
        return;
    }
    path_.clear();
    SyncFolderOf(target);
    ec.clear();
}

void OutputFile::Discard() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

void AppendWhole(const std::string& path, std::string_view bytes, std::error_code& ec) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec = LastError();
        return;
    }
    ec.clear();
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            ec = LastError();
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // An acknowledged message must survive a crash of the PC.
    if (!ec && ::fdatasync(fd) != 0) {
        ec = LastError();
    }
    if (::close(fd) != 0 && !ec) {
        ec = LastError();
    }
}

// ---- folders ---------------------------------------------------------------

namespace {

// Kind and time of one entry, read relative to its folder's descriptor so
// the kernel resolves no path from the root again. A link is followed: one
// to a folder is reported as such, one that leads nowhere is an untimed file.
void Classify(int folderFd, const char* name, unsigned char type, bool withTimes,
              FolderListing::Entry& entry) {
    entry.kind = FolderListing::Kind::kFile;
    entry.timed = false;
    entry.mtimeNs = 0;
    if (type == DT_DIR) {
        entry.kind = FolderListing::Kind::kFolder;
        return;
    }
    struct stat st {};
    if (type == DT_UNKNOWN) {
        // Some file systems do not say; ask without following first.
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            entry.kind = FolderListing::Kind::kFolder;
            return;
        }
        type = S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        if (type == DT_REG && withTimes) {
            entry.timed = true;
            entry.mtimeNs = ModificationNs(st);
            return;
        }
    }
    if (type != DT_LNK && !withTimes) {
        return;
    }
    if (::fstatat(folderFd, name, &st, 0) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        entry.kind = FolderListing::Kind::kFolderLink;
        return;
    }
    entry.timed = withTimes;
    entry.mtimeNs = ModificationNs(st);
}

}  // namespace

bool ReadFolder(const std::string& folder, bool withTimes, FolderListing& listing) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
        return false;
    }
    bool complete = true;
    for (;;) {
        errno = 0;
        const dirent* found = ::readdir(stream);
        if (found == nullptr) {
            complete = errno == 0;
            break;
        }
        const std::string_view name(found->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        FolderListing::Entry entry{};
        entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
        entry.nameLength = static_cast<std::uint32_t>(name.size());
        Classify(fd, found->d_name, found->d_type, withTimes, entry);
        listing.names += name;
        listing.entries.push_back(entry);
    }
    ::closedir(stream);
    return complete;
}

FileInfo Stat(const std::string& path) {
    FileInfo info;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return info;
    }
    info.exists = true;
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.mtime_ns = ModificationNs(st);
    return info;
}

void ShutdownSocket(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

// ---- network adapters -----------------------------------------------------

const char* const kHostsFile = "/etc/hosts";

namespace {

// Interfaces through which a default route leaves: /proc/net/route rows
// with destination 0 and the gateway flag.
std::vector<std::string> DefaultRouteInterfaces() {
    std::vector<std::string> names;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the column names
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway;
        unsigned flags = 0;
        fields >> name >> destination >> gateway >> std::hex >> flags;
        constexpr unsigned kGatewayFlag = 0x2;  // RTF_GATEWAY
        if (destination == "00000000" && (flags & kGatewayFlag) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

std::vector<NetworkAdapter> NetworkAdapters() {
    std::map<std::string, NetworkAdapter> byName;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        NetworkAdapter& adapter = byName[entry->ifa_name];
        adapter.name = entry->ifa_name;
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        adapter.ipv4.emplace_back(text);
    }
    ::freeifaddrs(list);
    const std::vector<std::string> routed = DefaultRouteInterfaces();
    std::vector<NetworkAdapter> adapters;
    for (auto& [name, adapter] : byName) {
        adapter.hasGateway = std::find(routed.begin(), routed.end(), name) != routed.end();
        std::error_code ec;
        adapter.virtualType =
            !adapter.loopback && !std::filesystem::exists("/sys/class/net/" + name + "/device", ec);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::optional<bool> PublicNetworkProfile() {
    return std::nullopt;
}

// ---- time and threads -----------------------------------------------------

std::tm LocalTime(std::time_t t) {
    std::tm result{};
    ::localtime_r(&t, &result);
    return result;
}

std::tm UtcTime(std::time_t t) {
    std::tm result{};
    ::gmtime_r(&t, &result);
    return result;
}

long UtcOffsetSeconds(std::time_t t) {
    std::tm local = LocalTime(t);
    return local.tm_gmtoff;
}

bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) {
        return false;
    }
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN));
    auto* heapBody = new std::function<void()>(std::move(body));
    pthread_t thread;
    int rc = ::pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
            (*fn)();
            return nullptr;
        },
        heapBody);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heapBody;
        return false;
    }
    return true;
}

void LimitRetainedMemory() {
#if defined(__GLIBC__)
    // glibc raises its mmap threshold to the size of each large block freed,
    // up to 32 MiB, after which pages of that size come from the heap and
    // stay resident once freed. A fixed threshold keeps them mapped apart.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // With a thread per connection glibc makes up to eight arenas per core,
    // and each keeps what was freed in it: after a 120 s soak the idle
    // server held 13.8 MiB, against 9.8 MiB with four arenas, with no loss in
    // small requests/s or page time measured here.
    mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace platform
