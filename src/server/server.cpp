#include "server/server.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <system_error>

#include "console/console.hpp"
#include "console/qr_text.hpp"
#include "http/serve_loop.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/network.hpp"
#include "server/listen_address.hpp"
#include "server/operator_console.hpp"
#include "server/reachability.hpp"
#include "util/qr_code.hpp"
#include "web/downloads.hpp"
#include "web/main_page.hpp"
#include "web/messages.hpp"
#include "web/upload.hpp"

namespace server {

namespace {

void CreateFolder(const std::string& path) {
    std::error_code ec;
    platform::CreateFolders(path, ec);
    if (ec) {
        throw std::system_error(ec, "cannot create the folder " + path);
    }
}

// The address as a QR code for a phone's camera; nothing if it cannot be made.
std::string AddressCode(const std::string& url) {
    try {
        if (auto matrix = util::EncodeQr(url)) {
            return console::QrText(*matrix) + "\n";
        }
    } catch (...) {
    }
    return {};
}

// A yellow warning after the QR code when other devices probably cannot
// open the address; nothing when it looks fine. It only reads the system's
// adapter list: no name lookup, no traffic.
std::string ReachabilityWarning(const std::string& address) {
    try {
        const auto verdict = Judge(address, platform::NetworkAdapters());
        const auto lines = WarningLines(verdict, address, boost::asio::ip::host_name(),
                                        platform::HostsFile(), platform::PublicNetworkProfile());
        std::string text;
        for (const std::string& line : lines) {
            text += std::string(console::kYellow) + line + std::string(console::kReset) + "\n";
        }
        return text;
    } catch (...) {
        return {};
    }
}

}  // namespace

SERVER::SERVER(const settings::Settings& settings)
    : port(settings.port),
      sharingDirectory(settings.sharingDirectory),
      staticDirectory(settings.staticDirectory) {
    CreateFolder(staticDirectory);
    Check();
    app = std::make_unique<WebApplication>("./");
}

void SERVER::Check() {
    if (platform::EntryExists(sharingDirectory)) {
        return;
    }
    console::WriteLine(std::string(console::kRed) + "* 无效共享目录 --> " + sharingDirectory +
                       std::string(console::kReset));
    if (!console::ExitPrompt(true)) {
        throw http::StartInterrupted();
    }
    console::EndProgram(0);
}

void SERVER::Run() {
    const std::string address = ListeningAddress();
    const std::string portText = std::to_string(port);
    const std::string yellow(console::kYellow);
    const std::string reset(console::kReset);
    console::WriteLine(yellow + "服务器已开启" + reset + ", 设备浏览器输入" + yellow + " http://" +
                       address + ":" + portText + " " + reset + "或" + yellow + " " + address +
                       ":" + portText + " " + reset);
    console::WriteLine("终止进程以停止服务器...\n");

    CreateFolder(staticDirectory);
    web::RemoveAbandonedUploads(staticDirectory);
    const std::string logPath = web::MessageLogPath(staticDirectory);
    if (!platform::EntryExists(logPath)) {
        std::error_code ec;
        platform::WriteWholeFile(logPath, {}, ec);
        if (ec) {
            throw std::system_error(ec, "cannot create " + logPath);
        }
    }
    Route();
    // Connection threads may report to it until the process ends.
    auto* operatorConsole = new OperatorConsole(AddressCode("http://" + address + ":" + portText) +
                                                ReachabilityWarning(address));
    http::Serve(address, port, app->router(), *operatorConsole,
                std::string("Zentiply/") + ZENTIPLY_VERSION);
}

void SERVER::Route() {
    using http::Request;
    http::Router& router = app->router();
    web::PageTemplates& templates = app->templates();
    web::PageReadings& readings = app->readings();
    const web::Folders folders{sharingDirectory, staticDirectory};

    router.Add("/", {"GET", "POST"}, "Index",
               [folders, &templates, &readings, &router](Request& request) {
                   return web::Index(request, folders, templates, readings, router);
               });
    router.Add("/message", {"post"}, "message", [folders](Request& request) {
        return web::message(request, web::MessageLogPath(folders.staticDirectory));
    });
    router.Add("/uploads/<filename>", {"GET"}, "Upload", [folders](Request& request) {
        return web::SendFromFolder(folders.staticDirectory, request.parameter, request);
    });
    router.Add("/files/<path:filename>", {"GET"}, "Share", [folders](Request& request) {
        return web::SendFromFolder(folders.sharingDirectory, request.parameter, request);
    });
}

}  // namespace server
