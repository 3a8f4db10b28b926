#include "server/address_text.hpp"

#include <boost/asio/ip/host_name.hpp>

#include "console/console.hpp"
#include "console/qr_text.hpp"
#include "platform/network.hpp"
#include "server/reachability.hpp"
#include "util/qr_code.hpp"
#include "util/text_file.hpp"

namespace server {

namespace {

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
// adapter list and the hosts file: no name lookup, no traffic.
std::string ReachabilityWarning(const std::string& address) {
    try {
        const auto verdict = Judge(address, platform::NetworkAdapters());
        const std::string hostName = boost::asio::ip::host_name();
        HostsEntry hosts{platform::HostsFile(), std::nullopt};
        if (const auto text = util::ReadFileBytes(hosts.file)) {
            hosts.line = HostsLineFor(*text, address, hostName);
        }
        const auto lines =
            WarningLines(verdict, address, hostName, hosts, platform::PublicNetworkProfile());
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

std::string AddressLine(const std::string& address, const std::string& port) {
    const std::string yellow(console::kYellow);
    const std::string reset(console::kReset);
    return yellow + "服务器已开启" + reset + ", 设备浏览器输入" + yellow + " http://" + address +
           ":" + port + " " + reset + "或" + yellow + " " + address + ":" + port + " " + reset +
           "\n";
}

std::string AddressBanner(const std::string& address, const std::string& port) {
    return AddressCode("http://" + address + ":" + port) + ReachabilityWarning(address);
}

}  // namespace server
