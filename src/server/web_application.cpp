#include "server/web_application.hpp"

#include "web/downloads.hpp"

namespace server {

WebApplication::WebApplication(std::string templateFolder) : templates_(std::move(templateFolder)) {
    router_.Add(
        "/static/<path:filename>", {"GET"}, "static",
        [this](http::Request& request) {
            return web::SendFromFolder("static", request.parameter, request, &heldFiles_);
        },
        http::Router::Pace::kQuick);
}

}  // namespace server
