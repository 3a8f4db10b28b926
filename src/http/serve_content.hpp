// Answering a request with an opened file: its validators, the request's
// conditions, one byte range, the headers of a file answer and the body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/http_types.hpp"
#include "platform/files.hpp"

namespace http {

// What the application says of the file it answers with.
struct ContentFacts {
    std::string contentType;
    // The Content-Disposition value; none when empty.
    std::string disposition;
    // The file's name, for the operator's view of transfers.
    std::string name;
};

// The answer to a GET or HEAD of `file`: 304 or 412 when its conditions say
// so (RFC 9110 section 13.2.2), 206 for one satisfiable range, 416 for a
// range that cannot be, else 200 with the whole file. Every validator comes
// from the open file, so the answer describes the bytes that are sent even
// if the file is replaced meanwhile.
Response ServeContent(const Request& request, platform::InputFile file, const ContentFacts& facts);

}  // namespace http
