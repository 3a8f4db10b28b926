// The local time stamp of message records: "YYYY-MM-DD HH:MM:SS:mmm".
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace util {

// Formats a broken-down local time and the part of its second that has
// passed; milliseconds are cut off, never rounded.
std::string FormatTimeStamp(const std::tm& local, std::chrono::nanoseconds intoSecond);

// The time stamp of now, from one reading of the clock.
std::string GetTime();

}  // namespace util
