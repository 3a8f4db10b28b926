// The web application of a run: its route table (filled by SERVER::Route),
// its page templates and the page readings.
#pragma once

#include <string>

#include "http/router.hpp"
#include "web/page_readings.hpp"
#include "web/page_template.hpp"

namespace server {

class WebApplication {
  public:
    // Pages are rendered from templates in `templateFolder`.
    explicit WebApplication(std::string templateFolder);

    http::Router& router() { return router_; }
    const http::Router& router() const { return router_; }
    web::PageTemplates& templates() { return templates_; }
    web::PageReadings& readings() { return readings_; }

  private:
    http::Router router_;
    web::PageTemplates templates_;
    web::PageReadings readings_;
};

}  // namespace server
