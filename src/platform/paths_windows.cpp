#include "platform/paths.hpp"
#include "platform/windows_calls.hpp"
#include "platform/windows_common.hpp"

namespace platform {

using windows::Narrow;
using windows::Wide;

const char* const kLineEnd = "\r\n";
const char kSeparator = '\\';

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

namespace {

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 name devices in every folder,
// with any extension; so do COM and LPT followed by a superscript 1, 2 or 3
// (the "Naming Files, Paths, and Namespaces" page of the Win32 docs).
bool IsDeviceName(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char& c : base) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
        return false;
    }
    const std::string_view digit = std::string_view(base).substr(3);
    // UTF-8 of U+00B9, U+00B2 and U+00B3.
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

std::string WorkingFolder() {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(needed, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(needed, folder.data());
    if (needed == 0 || length == 0 || length >= needed) {
        return {};
    }
    folder.resize(length);
    return Narrow(folder);
}

bool IsPlainEntryName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || Wide(name).size() > 255) {
        return false;
    }
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(ch) != std::string_view::npos) {
            return false;
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        return false;
    }
    return !IsDeviceName(name);
}

// NTFS and FAT compare names without regard to case, by the system's
// upper-case table; CompareStringOrdinal with bIgnoreCase compares by that
// table too ("CompareStringOrdinal" in the Win32 docs).
bool SameEntryName(std::string_view a, std::string_view b) {
    const std::wstring wideA = Wide(a);
    const std::wstring wideB = Wide(b);
    return ::CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                                  static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

bool SameLocation(std::string_view a, std::string_view b) {
    const std::wstring first = windows::SystemPath(a);
    const std::wstring second = windows::SystemPath(b);
    return ::CompareStringOrdinal(first.data(), static_cast<int>(first.size()), second.data(),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

bool IsSafePathSegment(std::string_view segment) {
    return segment.find('\\') == std::string_view::npos &&
           segment.find(':') == std::string_view::npos && !IsDeviceName(segment);
}

}  // namespace platform
