// The built-in page text. ./index.html is kept equal to it at every start
// and the main page is rendered from that file.
#pragma once

#include <string_view>

// 29 lines joined by LF, no line end after the last.
inline constexpr std::string_view INDEX =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "    <head>\n"
    "        <meta charset=\"utf-8\">\n"
    "        <title>Zentiply</title>\n"
    "    </head>\n"
    "    <style>\n"
    "        li{margin: 5px 5px; list-style-type: decimal}\n"
    "    </style>\n"
    "    <body>\n"
    "        <h1>传输服务已开启...</h1>\n"
    "            <form action=\"/\" method=\"post\" enctype=\"multipart/form-data\">\n"
    "                <input type=\"file\" name=\"file\">\n"
    "                <input type=\"submit\" value=\"上传\">\n"
    "            </form>\n"
    "            {% if imageURL %}\n"
    "                <h3>已上传文件 --> {{ imageName }}</h3>\n"
    "                <img src=\"{{ imageURL }}\" alt=\"无法显示\" style=\"max-width: 800px; "
    "max-height: 350px;\">\n"
    "            {% endif %}\n"
    "        <h1></h1>\n"
    "            <form method=\"POST\" action=\"/message\"><input type=\"text\" "
    "name=\"data\"><input type=\"submit\" value=\"文本发送\"></form>\n"
    "        <h1>共享服务器目录...</h1>\n"
    "        <ul>\n"
    "        {% for fileURL, fileName in products %}\n"
    "            <li><a href={{fileURL}}>{{fileName}}</a></li>\n"
    "        {% endfor %}\n"
    "        </ul>\n"
    "    </body>\n"
    "</html>";

// The names the page text uses for the values the program sets: the
// preview, which only an upload's answer shows, and the list of files.
inline constexpr std::string_view kImageUrl = "imageURL";
inline constexpr std::string_view kImageName = "imageName";
inline constexpr std::string_view kProducts = "products";
static_assert(INDEX.find("{% if imageURL %}") != std::string_view::npos &&
                  INDEX.find("{{ imageName }}") != std::string_view::npos &&
                  INDEX.find(" in products %}") != std::string_view::npos,
              "the page text names the values the program sets");
