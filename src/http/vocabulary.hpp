// The words of HTTP that the engine and its users share: methods, status
// codes and header fields, as Beast spells them.
#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

namespace http {

namespace beast = boost::beast;

using Verb = beast::http::verb;
using Status = beast::http::status;
using Field = beast::http::field;
using Fields = beast::http::fields;

}  // namespace http
