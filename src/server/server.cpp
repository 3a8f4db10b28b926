#include "server/server.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <system_error>

#include "console/console.hpp"
#include "http/serve_loop.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "server/address_follower.hpp"
#include "server/address_text.hpp"
#include "server/awake_during_transfers.hpp"
#include "server/listen_address.hpp"
#include "server/operator_console.hpp"
#include "server/start_failure.hpp"
#include "util/text_file.hpp"
#include "web/downloads.hpp"
#include "web/index_page.hpp"
#include "web/main_page.hpp"
#include "web/messages.hpp"
#include "web/upload.hpp"

namespace server {

namespace {

void CreateFolder(const std::string& path) {
    std::error_code ec;
    platform::CreateFolders(path, ec);
    if (ec == std::errc::not_a_directory) {
        throw StartFailure("保存目录 " + path + " 是一个文件, 不是文件夹");
    }
    if (ec) {
        throw StartFailure("无法创建保存目录 " + path + ": " + platform::ErrorText(ec));
    }
}

// The log is created empty when missing; an existing one is never touched.
void CreateMessageLog(const std::string& path) {
    if (platform::EntryExists(path)) {
        return;
    }
    std::error_code ec;
    platform::WriteWholeFile(path, {}, ec);
    if (ec) {
        throw StartFailure("保存目录无法写入, 不能创建 " + path + ": " + platform::ErrorText(ec));
    }
}

// The listening address, or why there is none.
std::string AddressToListenOn() {
    try {
        return ListeningAddress();
    } catch (const std::exception&) {
        throw StartFailure("本机的主机名 " + boost::asio::ip::host_name() +
                           " 没有可以监听的 IPv4 地址");
    }
}

// Serves, telling the operator why listening failed, if it does.
void ServeOn(http::ListenPlace& place, std::int64_t port, const http::Router& router,
             http::Observer& observer) {
    const std::string where = place.Address() + ":" + std::to_string(port);
    try {
        http::Serve(place, port, router, observer, std::string("Zentiply/") + ZENTIPLY_VERSION);
    } catch (const http::ListenError& error) {
        switch (error.reason) {
            case http::ListenError::Reason::kPortOutOfRange:
                throw StartFailure("端口号 " + std::to_string(port) + " 不在 0 到 65535 之间");
            case http::ListenError::Reason::kPortInUse:
                throw StartFailure("端口 " + std::to_string(port) +
                                   " 已被其他程序占用, 请关闭它或用 -p 换一个端口");
            case http::ListenError::Reason::kRefused:
                break;
        }
        throw StartFailure("系统不允许在 " + where + " 上监听: " + platform::ErrorText(error.code));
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
    // A working folder that could not be given index.html (a protected
    // folder, "/" for an ordinary user) serves the page from the text the
    // file would hold; the start has said why.
    web::PageTemplates& templates = app->templates();
    if (!util::ReadFileBytes(templates.PathOf("index.html"))) {
        templates.FallBackTo("index.html", INDEX);
    }
}

// A missing shared folder ends the run: once a line is read at the prompt
// the entry sequence ends the program (ProgramEnds), an interrupt there
// leads to the failure screen.
void SERVER::Check() {
    if (platform::EntryExists(sharingDirectory)) {
        return;
    }
    console::WriteLine(std::string(console::kRed) + "* 无效共享目录 --> " + sharingDirectory +
                       std::string(console::kReset));
    if (!console::ExitPrompt(true)) {
        throw http::StartInterrupted();
    }
    throw ProgramEnds();
}

void SERVER::Run() {
    const std::string address = AddressToListenOn();
    const std::string portText = std::to_string(port);
    console::Write(AddressLine(address, portText));
    console::WriteLine("终止进程以停止服务器...\n");

    CreateFolder(staticDirectory);
    web::RemoveAbandonedUploads(staticDirectory);
    CreateMessageLog(web::MessageLogPath(staticDirectory));
    Route();
    // Connection threads may report to it until the process ends.
    auto* operatorConsole = new OperatorConsole(AddressBanner(address, portText));
    // The follower reads the place until the process ends.
    auto* place = new http::ListenPlace(address);
    FollowTheAddress(*place, portText, *operatorConsole);
    auto* observer = new AwakeDuringTransfers(*operatorConsole);
    ServeOn(*place, port, app->router(), *observer);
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

    // A file's answer is its opened file: it is sent once the handler is
    // done, from a thread of its own when large.
    router.Add(
        "/uploads/<filename>", {"GET"}, "Upload",
        [folders](Request& request) {
            return web::SendFromFolder(folders.staticDirectory, request.parameter, request);
        },
        http::Router::Pace::kQuick);
    router.Add(
        "/files/<path:filename>", {"GET"}, "Share",
        [folders](Request& request) {
            return web::SendFromFolder(folders.sharingDirectory, request.parameter, request);
        },
        http::Router::Pace::kQuick);
    // The folder "static" of the working folder, for pictures and scripts a
    // changed index.html may use.
    router.Add(
        "/static/<path:filename>", {"GET"}, "static",
        [](Request& request) { return web::SendFromFolder("static", request.parameter, request); },
        http::Router::Pace::kQuick);
}

}  // namespace server
