#include "server/web_application.hpp"

namespace server {

WebApplication::WebApplication(std::string templateFolder)
    : templates_(std::move(templateFolder)) {}

}  // namespace server
