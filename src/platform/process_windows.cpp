#include "platform/process.hpp"
#include "platform/windows_common.hpp"
// clang-format off
#include <shellapi.h>
// clang-format on

#include <cwchar>
#include <memory>

namespace platform {

using windows::Narrow;

std::vector<std::string> CommandLineWords(int, char**) {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) {
        return words;
    }
    for (int i = 0; i < count; ++i) {
        words.push_back(Narrow(wide[i]));
    }
    ::LocalFree(wide);
    return words;
}

std::string ProgramFile() {
    // GetModuleFileNameW cuts the name to the buffer and says so by filling
    // it ("GetModuleFileNameW"): a larger buffer until the name fits.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0) {
            return {};
        }
        if (length < size) {
            path.resize(length);
            return windows::Narrow(path);
        }
    }
    return {};
}

bool LoadedByTheProgram(std::string_view name) {
    const std::wstring wide = windows::Wide(name);
    constexpr std::wstring_view kLibrary = L".dll";
    return wide.size() >= kLibrary.size() &&
           ::CompareStringOrdinal(wide.data() + wide.size() - kLibrary.size(),
                                  static_cast<int>(kLibrary.size()), kLibrary.data(),
                                  static_cast<int>(kLibrary.size()), TRUE) == CSTR_EQUAL;
}

std::optional<std::string> RegistryDesktopPath() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                        KEY_READ, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD bytes = 0;
    std::optional<std::string> result;
    if (::RegQueryValueExW(key, L"Desktop", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (::RegQueryValueExW(key, L"Desktop", nullptr, &type,
                               reinterpret_cast<LPBYTE>(value.data()), &bytes) == ERROR_SUCCESS) {
            value.resize(wcsnlen(value.c_str(), value.size()));
            result = Narrow(value);
        }
    }
    ::RegCloseKey(key);
    return result;
}

namespace {
struct Detached {
    std::function<void()> body;
    HANDLE self = nullptr;
};

DWORD WINAPI RunDetached(void* parameter) {
    std::unique_ptr<Detached> detached(static_cast<Detached*>(parameter));
    ::CloseHandle(detached->self);
    detached->body();
    return 0;
}
}  // namespace

// A native thread, not std::thread. With mingw, std::thread runs on
// winpthreads, and under load a thread started just as a detached one ended
// now and then ended at once without running its body: the connection it
// was handed was then neither served nor closed. So every detached thread
// is started here; std::thread and std::async stay for threads joined
// before their starter returns (the folder walk, the page's deflate parts).
// No thread_local of a type with a destructor anywhere in the program: the
// runtime frees a thread's emulated thread_local storage before it runs
// their destructors, and under load the freed block was handed to the next
// thread's body, which then crashed at start.
// The thread closes its own handle: under Wine closing a handle waits for
// the lock every thread's socket call takes, and the thread that accepts
// connections (which starts these) waited there milliseconds a connection
// with 256 others busy. It starts suspended, so the handle is stored first.
bool StartDetachedThread(std::function<void()> body, std::size_t stackBytes) {
    auto* detached = new Detached{std::move(body), nullptr};
    HANDLE thread = ::CreateThread(nullptr, stackBytes, RunDetached, detached,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        delete detached;
        return false;
    }
    detached->self = thread;
    if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
        // It never ran, so ending it leaves nothing half done.
        ::TerminateThread(thread, 0);
        ::CloseHandle(thread);
        delete detached;
        return false;
    }
    return true;
}

bool RunThisThreadAtTheLowestPriority() {
    // Windows has no class that gives way this way: its priorities are
    // strict, a ready thread of a higher one always runs first ("Scheduling
    // Priorities" in the Win32 docs), so a lower one would let any busy
    // program hold the console back. The thread stays as it is.
    return false;
}

// Sockets and files are handles, whose number per process has no limit of
// the kind POSIX gives descriptors ("Handles and Objects" in the Win32
// docs); the C runtime's table of descriptors is not used here.
std::uint64_t RaiseDescriptorLimit() {
    return 0;
}

DescriptorReserve::DescriptorReserve() = default;
DescriptorReserve::~DescriptorReserve() = default;
void DescriptorReserve::Release() {}
void DescriptorReserve::Restore() {}

void LimitRetainedMemory() {
    // Nothing to do: a growable heap takes blocks above about 1 MiB (on
    // 64-bit) straight from VirtualAlloc and releases them when freed, as
    // HeapCreate's documentation says; and the C runtime allocates from one
    // process heap, not from one arena per thread.
}

}  // namespace platform
