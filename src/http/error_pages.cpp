#include <string>

#include "http/http_types.hpp"

namespace http {

namespace {

const char* Explanation(http::Status status) {
    switch (status) {
        case http::Status::bad_request:
            return "The browser (or proxy) sent a request that this server could not understand.";
        case http::Status::not_found:
            return "The requested URL was not found on the server.";
        case http::Status::method_not_allowed:
            return "The method is not allowed for the requested URL.";
        case http::Status::precondition_failed:
            return "The precondition on the request for the URL failed positive evaluation.";
        case http::Status::not_implemented:
            return "The server does not support the action requested by the browser.";
        case http::Status::payload_too_large:
            return "The data value transmitted exceeds the capacity limit.";
        case http::Status::request_header_fields_too_large:
            return "One or more header fields exceed the maximum size.";
        case http::Status::range_not_satisfiable:
            return "The server cannot provide the requested range.";
        case http::Status::internal_server_error:
            return "The server encountered an internal error and was unable to complete your "
                   "request.";
        default:
            return "The request could not be completed.";
    }
}

}  // namespace

Response ErrorResponse(http::Status status) {
    const std::string code = std::to_string(static_cast<unsigned>(status));
    const std::string reason(beast::http::obsolete_reason(status));
    Response response =
        Response::Html("<!doctype html>\n<html lang=en>\n<title>" + code + " " + reason +
                       "</title>\n<h1>" + reason + "</h1>\n<p>" + Explanation(status) + "</p>\n");
    response.status = status;
    return response;
}

Response Refusal(http::Status status) {
    Response refused = ErrorResponse(status);
    refused.close = true;
    return refused;
}

Response Busy(std::chrono::seconds retryAfter) {
    Response busy = Refusal(http::Status::service_unavailable);
    busy.Set("Retry-After", std::to_string(retryAfter.count()));
    return busy;
}

}  // namespace http
