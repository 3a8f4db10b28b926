// The main page: GET lists the shared files, POST stores one uploaded file
// first and shows its preview.
#pragma once

#include <string>

#include "server/http_types.hpp"
#include "server/router.hpp"
#include "web/file_list.hpp"
#include "web/page_template.hpp"

namespace web {

struct Folders {
    std::string sharingDirectory;
    std::string staticDirectory;
};

http_server::Response Index(http_server::Request& request, const Folders& folders,
                            PageTemplates& templates, const http_server::Router& router);

// The name an upload is stored under: the client's name after its last "/"
// or "\"; empty when that is no name the save folder can hold.
std::string StoredName(const std::string& clientName);

// The page's list of (link, shown name) pairs for the listed files.
PairList FileLinks(const std::vector<UTILS::ListedFile>& files);

}  // namespace web
