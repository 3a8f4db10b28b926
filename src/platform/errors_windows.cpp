#include "platform/errors.hpp"
#include "platform/windows_common.hpp"

namespace platform {

// The C runtime's message for a system error is in the ANSI code page,
// which a UTF-8 console shows garbled: the message is asked for in UTF-16
// ("FormatMessageW", in the user's language) and converted.
std::string ErrorText(const std::error_code& ec) {
    if (ec.category() != std::system_category()) {
        return ec.message();
    }
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "error " + std::to_string(ec.value());
    }
    std::wstring message(text, length);
    ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
            message.back() == L'.' || message.back() == L'\x3002')) {
        message.pop_back();
    }
    return windows::Narrow(message);
}

}  // namespace platform
