#include "server/web_application.hpp"

#include "web/downloads.hpp"

namespace server {

WebApplication::WebApplication(std::string templateFolder) : templates_(std::move(templateFolder)) {
    router_.Add(
        "/static/<path:filename>", {"GET"}, "static",
        [](http::Request& request) {
            return web::SendFromFolder("static", request.parameter, request);
        },
        http::Router::Pace::kQuick);
}

}  // namespace server
