// What is done to the start of a request before Beast's parser reads it.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

namespace http {

enum class RequestLine {
    kIncomplete,      // no whole request line yet
    kReady,           // the parser may read it
    kVersionRefused,  // HTTP of another major version: 505
};

// Drops the empty lines a client may send before a request line (RFC 9112
// section 2.2) and, once the line is whole, turns an HTTP/1 minor version
// above 1 into HTTP/1.1, which Beast 1.74 refuses and RFC 9110 section 2.5
// says to serve as the highest we have. Changes the bytes in `buffer` in
// place; the version has one digit on each side of the dot.
RequestLine PrepareRequestLine(boost::beast::flat_buffer& buffer);

}  // namespace http
