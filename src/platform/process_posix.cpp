#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
// After a C library header, which says whether this is glibc.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/process.hpp"

namespace platform {

std::vector<std::string> CommandLineWords(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string ProgramFile() {
#if defined(__linux__)
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
        path.resize(static_cast<std::size_t>(length));
        return path;
    }
#endif
    return {};
}

// Libraries come from the system's own folders, never from the program's.
bool LoadedByTheProgram(std::string_view) {
    return false;
}

std::optional<std::string> RegistryDesktopPath() {
    return std::nullopt;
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

bool RunThisThreadAtTheLowestPriority() {
    // SCHED_IDLE (sched(7)): a thread of the normal class that wakes on this
    // one's processor takes it at once. Without privilege a thread leaves
    // the class again only where RLIMIT_NICE allows its nice value (the
    // usual limit of 0 does not), so a thread is put there for good.
    const sched_param param{};
    return ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param) == 0;
}

std::uint64_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    // No hard limit: Linux still allows no more than fs.nr_open, whose
    // default this is.
    constexpr rlim_t kUnlimitedCap = 1 << 20;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kUnlimitedCap : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? kUnlimitedCap : limit.rlim_cur;
}

DescriptorReserve::DescriptorReserve() {
    Restore();
}

DescriptorReserve::~DescriptorReserve() {
    Release();
}

void DescriptorReserve::Release() {
    if (held_ >= 0) {
        ::close(held_);
        held_ = -1;
    }
}

void DescriptorReserve::Restore() {
    if (held_ < 0) {
        held_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
}

void LimitRetainedMemory() {
#if defined(__GLIBC__)
    // glibc raises its mmap threshold to the size of each large block freed,
    // up to 32 MiB, after which pages of that size come from the heap and
    // stay resident once freed. A fixed threshold keeps them mapped apart.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // With a thread per connection glibc makes up to eight arenas per core,
    // and each keeps what was freed in it; four hold a soaked server's idle
    // memory down at no cost in speed (bench/README.md, "Notes").
    mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace platform
