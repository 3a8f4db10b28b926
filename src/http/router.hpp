// The route table: path patterns with methods, matched on the decoded path.
#pragma once

#include <string>
#include <vector>

#include "http/http_types.hpp"

namespace http {

class Router {
  public:
    // `pattern` is a fixed path ("/message"), a path ending in one variable
    // segment ("/uploads/<filename>") or in a variable rest of the path
    // ("/files/<path:filename>"). Methods are given by name, in any case.
    // A handler that may wait (for the disk, for a body, for a lock held
    // long) is kMayWait; one that only reads a file's first bytes is kQuick,
    // and runs where connections are served by a loop's thread.
    enum class Pace { kMayWait, kQuick };
    void Add(const std::string& pattern, const std::vector<std::string>& methods,
             const std::string& endpoint, Handler handler, Pace pace = Pace::kMayWait);

    // Answers the request: the route's handler, or the server's own 404, 405,
    // 308 (runs of "/" merged) and OPTIONS answers ("OPTIONS *" names every
    // method of the routes). HEAD runs the GET handler.
    Response Dispatch(Request& request) const;

    // The pace of the handler that Dispatch would run for `request`; kQuick
    // where the router answers itself.
    Pace PaceOf(const Request& request) const;

    // The URL of `endpoint` with its variable set to `value`.
    std::string UrlFor(const std::string& endpoint, const std::string& value) const;

  private:
    enum class Kind { kFixed, kSegment, kRest };
    struct Route {
        Kind kind;
        std::string prefix;
        std::vector<http::Verb> methods;
        std::string endpoint;
        Handler handler;
        Pace pace;
    };
    // The route matching `path`, with its variable part in `parameter`.
    const Route* Match(const std::string& path, std::string& parameter) const;
    static std::string AllowHeader(const std::vector<http::Verb>& methods);

    std::vector<Route> routes_;
};

// The path of a request target: scheme and host of an absolute form and the
// query removed. `query` receives what followed "?".
std::string TargetPath(const std::string& target, std::string& query);

}  // namespace http
