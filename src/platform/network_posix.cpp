#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/network.hpp"

namespace platform {

std::string HostsFile() {
    return "/etc/hosts";
}

namespace {

// Interfaces through which a default route leaves: /proc/net/route rows
// with destination 0 and the gateway flag.
std::vector<std::string> DefaultRouteInterfaces() {
    std::vector<std::string> names;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the column names
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway;
        unsigned flags = 0;
        fields >> name >> destination >> gateway >> std::hex >> flags;
        constexpr unsigned kGatewayFlag = 0x2;  // RTF_GATEWAY
        if (destination == "00000000" && (flags & kGatewayFlag) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

std::vector<NetworkAdapter> NetworkAdapters() {
    std::map<std::string, NetworkAdapter> byName;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        NetworkAdapter& adapter = byName[entry->ifa_name];
        adapter.name = entry->ifa_name;
        adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        adapter.ipv4.emplace_back(text);
    }
    ::freeifaddrs(list);
    const std::vector<std::string> routed = DefaultRouteInterfaces();
    std::vector<NetworkAdapter> adapters;
    for (auto& [name, adapter] : byName) {
        adapter.hasGateway = std::find(routed.begin(), routed.end(), name) != routed.end();
        std::error_code ec;
        adapter.virtualType =
            !adapter.loopback && !std::filesystem::exists("/sys/class/net/" + name + "/device", ec);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::optional<bool> PublicNetworkProfile() {
    return std::nullopt;
}

}  // namespace platform
