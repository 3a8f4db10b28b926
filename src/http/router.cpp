#include "http/router.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace http {

void Router::Add(const std::string& pattern, const std::vector<std::string>& methods,
                 const std::string& endpoint, Handler handler, Pace pace) {
    Route route;
    route.pace = pace;
    if (auto open = pattern.find("<path:"); open != std::string::npos) {
        route.kind = Kind::kRest;
        route.prefix = pattern.substr(0, open);
    } else if (auto angle = pattern.find('<'); angle != std::string::npos) {
        route.kind = Kind::kSegment;
        route.prefix = pattern.substr(0, angle);
    } else {
        route.kind = Kind::kFixed;
        route.prefix = pattern;
    }
    for (const std::string& name : methods) {
        route.methods.push_back(beast::http::string_to_verb(util::AsciiUpper(name)));
    }
    route.endpoint = endpoint;
    route.handler = std::move(handler);
    routes_.push_back(std::move(route));
}

const Router::Route* Router::Match(const std::string& path, std::string& parameter) const {
    for (const Route& route : routes_) {
        if (route.kind == Kind::kFixed) {
            if (path == route.prefix) {
                parameter.clear();
                return &route;
            }
            continue;
        }
        if (path.size() <= route.prefix.size() ||
            path.compare(0, route.prefix.size(), route.prefix) != 0) {
            continue;
        }
        std::string rest = path.substr(route.prefix.size());
        if (route.kind == Kind::kSegment && rest.find('/') != std::string::npos) {
            continue;
        }
        if (route.kind == Kind::kRest && rest.front() == '/') {
            continue;
        }
        parameter = std::move(rest);
        return &route;
    }
    return nullptr;
}

std::string Router::AllowHeader(const std::vector<http::Verb>& methods) {
    std::vector<std::string> names;
    for (http::Verb method : methods) {
        names.emplace_back(beast::http::to_string(method));
        if (method == http::Verb::get) {
            names.emplace_back("HEAD");
        }
    }
    names.emplace_back("OPTIONS");
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string allow;
    for (const std::string& name : names) {
        allow += (allow.empty() ? "" : ", ") + name;
    }
    return allow;
}

Response Router::Dispatch(Request& request) const {
    if (request.method == http::Verb::options && request.target == "*") {
        // RFC 9110 section 9.3.7: "*" asks about the server itself; it
        // answers with every method of its routes.
        std::vector<http::Verb> methods;
        for (const Route& route : routes_) {
            methods.insert(methods.end(), route.methods.begin(), route.methods.end());
        }
        Response response;
        response.Set("Allow", AllowHeader(methods));
        return response;
    }
    std::string parameter;
    const Route* route = Match(request.path, parameter);
    if (!route) {
        std::string merged;
        for (char c : request.path) {
            if (!(c == '/' && !merged.empty() && merged.back() == '/')) {
                merged += c;
            }
        }
        std::string ignored;
        if (merged != request.path && Match(merged, ignored)) {
            Response redirect = ErrorResponse(http::Status::permanent_redirect);
            std::string location = util::PercentEncode(merged, true);
            if (!request.query.empty()) {
                location += "?" + request.query;
            }
            redirect.body =
                "<!doctype html>\n<html lang=en>\n<title>Redirecting...</title>\n"
                "<h1>Redirecting...</h1>\n<p>You should be redirected automatically "
                "to the target URL.</p>\n";
            redirect.Set("Location", location);
            return redirect;
        }
        return ErrorResponse(http::Status::not_found);
    }

    if (request.method == http::Verb::options) {
        Response response;
        response.Set("Allow", AllowHeader(route->methods));
        return response;
    }
    const http::Verb effective =
        request.method == http::Verb::head ? http::Verb::get : request.method;
    if (std::find(route->methods.begin(), route->methods.end(), effective) ==
        route->methods.end()) {
        Response response = ErrorResponse(http::Status::method_not_allowed);
        response.Set("Allow", AllowHeader(route->methods));
        return response;
    }
    request.parameter = std::move(parameter);
    return route->handler(request);
}

Router::Pace Router::PaceOf(const Request& request) const {
    std::string parameter;
    const Route* route =
        request.method == http::Verb::options ? nullptr : Match(request.path, parameter);
    return route ? route->pace : Pace::kQuick;
}

std::string Router::UrlFor(const std::string& endpoint, const std::string& value) const {
    for (const Route& route : routes_) {
        if (route.endpoint == endpoint) {
            return route.prefix + util::PercentEncode(value, route.kind == Kind::kRest);
        }
    }
    return {};
}

std::string TargetPath(const std::string& target, std::string& query) {
    std::string path = target;
    // An absolute form ("http://host/path") names the same resource as its path.
    if (auto scheme = path.find("://"); scheme != std::string::npos && path.front() != '/') {
        auto slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    query.clear();
    if (auto mark = path.find('?'); mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.erase(mark);
    }
    if (auto hash = path.find('#'); hash != std::string::npos) {
        path.erase(hash);
    }
    return util::PercentDecode(path);
}

}  // namespace http
