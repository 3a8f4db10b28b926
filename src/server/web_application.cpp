#include "server/web_application.hpp"

#include "web/downloads.hpp"

namespace http_server {

WebApplication::WebApplication(std::string templateFolder) : templates_(std::move(templateFolder)) {
    router_.Add("/static/<path:filename>", {"GET"}, "static", [](Request& request) {
        return web::SendFromFolder("static", request.parameter, request);
    });
}

}  // namespace http_server
