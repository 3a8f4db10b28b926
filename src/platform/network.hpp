// What the system says of its network adapters and names; nothing here
// sends traffic.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
    std::string name;         // "eth0", "Wi-Fi"
    std::string description;  // Windows: the driver's description; Linux: empty
    std::vector<std::string> ipv4;
    bool loopback = false;
    // A default route leaves through it.
    bool hasGateway = false;
    // The system's own word that no network card is behind it: a tunnel,
    // PPP or virtual interface type on Windows, no device on Linux.
    bool virtualType = false;
};

// The adapters that are up and carry IPv4 addresses (getifaddrs and
// /proc/net/route on Linux, GetAdaptersAddresses on Windows).
std::vector<NetworkAdapter> NetworkAdapters();

// Windows: whether a connected network is in the public profile, where the
// firewall keeps other devices out by default; nullopt where unknown.
std::optional<bool> PublicNetworkProfile();

// The file that maps host names to addresses on this system.
std::string HostsFile();

}  // namespace platform
