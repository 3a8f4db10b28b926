// Whether other devices can probably open the address the server listens
// on, judged from the machine's own adapter list, and what to tell the
// operator when they cannot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.hpp"

namespace server {

enum class Problem {
    kNone,
    kLoopback,        // 127.0.0.0/8: only this machine
    kLinkLocal,       // 169.254.0.0/16: no DHCP answered
    kNoGateway,       // an adapter without a default route, while a LAN adapter has one
    kVirtualAdapter,  // Hyper-V, VirtualBox, VMware, VPN, TAP..., while a LAN adapter exists
};

struct Verdict {
    Problem problem = Problem::kNone;
    // The adapter that holds the listening address, when one does.
    std::optional<platform::NetworkAdapter> owner;
    // The addresses other devices could use, with their adapters' names,
    // the likeliest first.
    std::vector<std::pair<std::string, std::string>> lanAddresses;
};

// 10/8, 172.16/12 and 192.168/16 (RFC 1918).
bool IsPrivate(const std::string& address);
// By the system's own type, or by the name or description of the drivers
// that make virtual switches and VPNs.
bool IsVirtual(const platform::NetworkAdapter& adapter);

Verdict Judge(const std::string& address, const std::vector<platform::NetworkAdapter>& adapters);

// The hosts file, and the line in it that gives the host name the
// listening address, when one does (Debian's "127.0.1.1 HOSTNAME").
struct HostsEntry {
    std::string file;
    std::optional<std::string> line;
};

// The first line of the hosts file text `hosts` that maps `hostName` (any
// case) to `address`, as its words two blanks apart (no tabs, no comment,
// to be shown on a console): the resolver reads the file from the top and
// takes the first line naming the host, so a line added after it is never
// read.
std::optional<std::string> HostsLineFor(std::string_view hosts, const std::string& address,
                                        const std::string& hostName);

// The warning lines for `verdict`, in Chinese, without colours; empty when
// there is nothing to warn of. `publicProfile` adds the firewall line.
std::vector<std::string> WarningLines(const Verdict& verdict, const std::string& address,
                                      const std::string& hostName, const HostsEntry& hosts,
                                      std::optional<bool> publicProfile);

}  // namespace server
