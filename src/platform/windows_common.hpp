// What the Windows files of this folder share: the text conversions at the
// system's boundary, the last error, handles held as integers, file times.
// Included only by the *_windows.cpp files.
#pragma once

// The order matters: winsock2 before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/clock.hpp"

namespace platform::windows {

inline std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

inline std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                          nullptr, nullptr);
    return utf8;
}

inline std::error_code LastError() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

inline HANDLE AsHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

inline std::intptr_t FromHandle(HANDLE h) {
    return reinterpret_cast<std::intptr_t>(h);
}

inline constexpr std::intptr_t kClosed = -1;

// A FILETIME (100 ns ticks since 1601) as nanoseconds since 1970.
inline std::int64_t UnixNanoseconds(const FILETIME& time) {
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Ticks past 2^63 (beyond the year 30828) are no valid FILETIME.
    const std::int64_t since1970 =
        static_cast<std::int64_t>(std::min<std::uint64_t>(ticks, INT64_MAX)) - 116444736000000000LL;
    return SaturatedNanoseconds(since1970 / 10000000, since1970 % 10000000 * 100);
}

}  // namespace platform::windows
