// Text messages: POST "/message" appends one record to the message log.
#pragma once

#include <string>

#include "http/http_types.hpp"

namespace web {

// The message log of a save folder, always joined with "/".
std::string MessageLogPath(const std::string& staticDirectory);

// The bytes of one log record: time stamp, sender, text and line end, each
// LF of the text written as the platform's line end.
std::string MessageRecord(const std::string& ip, const std::string& currentTime,
                          const std::string& text);

// Appends one record to the log at `path` in a single write. Throws
// std::runtime_error, saying what failed and why, when the append fails.
void SaveMessage(const std::string& path, const std::string& ip, const std::string& currentTime,
                 const std::string& text);

http::Response message(http::Request& request, const std::string& logPath);

}  // namespace web
