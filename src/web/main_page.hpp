// The main page: GET lists the shared files, POST stores one uploaded file
// first and shows its preview.
#pragma once

#include <memory>
#include <string>

#include "http/http_types.hpp"
#include "http/router.hpp"
#include "web/file_list.hpp"
#include "web/page_readings.hpp"
#include "web/page_template.hpp"

namespace web {

struct Folders {
    std::string sharingDirectory;
    std::string staticDirectory;
};

// Every request for the page shares a reading of the folders through
// `readings` (see page_readings.hpp).
http::Response Index(http::Request& request, const Folders& folders, PageTemplates& templates,
                     PageReadings& readings, const http::Router& router);

// The page's list of (link, shown name) pairs for the listed files, each
// link `linkPrefix` (the shared files' route) and the encoded path.
PairSource FileLinks(std::shared_ptr<const web::FileList> files, std::string linkPrefix);

}  // namespace web
