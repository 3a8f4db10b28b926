#include "server/reachability.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "util/text.hpp"

namespace server {

namespace {

// The address as four numbers; nothing when it is no dotted IPv4 address.
std::optional<std::array<unsigned, 4>> Octets(const std::string& address) {
    std::array<unsigned, 4> octets{};
    char tail = 0;
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &octets[0], &octets[1], &octets[2],
                    &octets[3], &tail) != 4) {
        return std::nullopt;
    }
    return octets;
}

bool Holds(const platform::NetworkAdapter& adapter, const std::string& address) {
    return std::find(adapter.ipv4.begin(), adapter.ipv4.end(), address) != adapter.ipv4.end();
}

// Private addresses of other adapters: the ones with a gateway and a card
// behind them first, virtual ones only when there is nothing else.
std::vector<std::pair<std::string, std::string>> LanAddresses(
    const std::string& address, const std::vector<platform::NetworkAdapter>& adapters) {
    std::vector<std::pair<int, std::pair<std::string, std::string>>> ranked;
    for (const platform::NetworkAdapter& adapter : adapters) {
        if (adapter.loopback) {
            continue;
        }
        const int rank = (IsVirtual(adapter) ? 2 : 0) + (adapter.hasGateway ? 0 : 1);
        for (const std::string& candidate : adapter.ipv4) {
            if (candidate != address && IsPrivate(candidate)) {
                ranked.push_back({rank, {candidate, adapter.name}});
            }
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool physical = !ranked.empty() && ranked.front().first < 2;
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& [rank, entry] : ranked) {
        if (!physical || rank < 2) {
            result.push_back(entry);
        }
    }
    return result;
}

// The words of a hosts file line before any comment.
std::vector<std::string_view> HostsWords(std::string_view line) {
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos) {
            return words;
        }
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
}

}  // namespace

std::optional<std::string> HostsLineFor(std::string_view hosts, const std::string& address,
                                        const std::string& hostName) {
    const std::string name = util::AsciiLower(hostName);
    std::size_t start = 0;
    while (start < hosts.size()) {
        const std::size_t end = std::min(hosts.find('\n', start), hosts.size());
        const std::string_view line = hosts.substr(start, end - start);
        start = end + 1;
        const std::vector<std::string_view> words = HostsWords(line);
        if (words.size() < 2 || words.front() != address) {
            continue;
        }
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (util::AsciiLower(std::string(words[i])) == name) {
                std::string shown(words.front());
                for (std::size_t j = 1; j < words.size(); ++j) {
                    shown.append("  ").append(words[j]);
                }
                return shown;
            }
        }
    }
    return std::nullopt;
}

bool IsPrivate(const std::string& address) {
    const auto o = Octets(address);
    return o && ((*o)[0] == 10 || ((*o)[0] == 172 && (*o)[1] >= 16 && (*o)[1] <= 31) ||
                 ((*o)[0] == 192 && (*o)[1] == 168));
}

bool IsVirtual(const platform::NetworkAdapter& adapter) {
    if (adapter.virtualType) {
        return true;
    }
    static const char* const kMarks[] = {
        "hyper-v",     "vethernet", "virtualbox", "vmware",   "virtual", "vpn", "tap-",
        "tap adapter", "wireguard", "tailscale",  "zerotier", "docker",  "wsl", "npcap loopback"};
    const std::string words = util::AsciiLower(adapter.name + " " + adapter.description);
    return std::any_of(std::begin(kMarks), std::end(kMarks),
                       [&](const char* mark) { return words.find(mark) != std::string::npos; });
}

Verdict Judge(const std::string& address, const std::vector<platform::NetworkAdapter>& adapters) {
    Verdict verdict;
    verdict.lanAddresses = LanAddresses(address, adapters);
    for (const platform::NetworkAdapter& adapter : adapters) {
        if (Holds(adapter, address)) {
            verdict.owner = adapter;
            break;
        }
    }
    const auto octets = Octets(address);
    if (octets && (*octets)[0] == 127) {
        verdict.problem = Problem::kLoopback;
    } else if (octets && (*octets)[0] == 169 && (*octets)[1] == 254) {
        verdict.problem = Problem::kLinkLocal;
    } else if (verdict.owner) {
        // Only a problem when a better adapter exists: one with a private
        // address and a default route, and a card behind it.
        const bool better = std::any_of(adapters.begin(), adapters.end(), [&](const auto& other) {
            return !other.loopback && !Holds(other, address) && other.hasGateway &&
                   !IsVirtual(other) &&
                   std::any_of(other.ipv4.begin(), other.ipv4.end(), IsPrivate);
        });
        if (better && IsVirtual(*verdict.owner)) {
            verdict.problem = Problem::kVirtualAdapter;
        } else if (better && !verdict.owner->hasGateway) {
            verdict.problem = Problem::kNoGateway;
        }
    }
    return verdict;
}

std::vector<std::string> WarningLines(const Verdict& verdict, const std::string& address,
                                      const std::string& hostName, const HostsEntry& hosts,
                                      std::optional<bool> publicProfile) {
    std::vector<std::string> lines;
    if (verdict.problem != Problem::kNone) {
        static const char* const kWhy[] = {"", "是本机回环地址", "是自动分配的链路本地地址",
                                           "所在的网卡没有默认网关", "属于虚拟网卡或 VPN 网卡"};
        lines.push_back("注意: 其他设备可能无法打开这个地址, " + address + " " +
                        kWhy[static_cast<int>(verdict.problem)] + ".");
        if (verdict.owner && (verdict.problem == Problem::kNoGateway ||
                              verdict.problem == Problem::kVirtualAdapter)) {
            std::string owner = verdict.owner->name;
            if (!verdict.owner->description.empty()) {
                owner += " (" + verdict.owner->description + ")";
            }
            lines.push_back("主机名最先解析到网卡 " + owner + ", 停用这个网卡可以解决.");
        }
        if (verdict.lanAddresses.empty()) {
            lines.push_back("本机没有局域网地址: 请先连接 Wi-Fi 或热点.");
        } else {
            std::string list = "本机的局域网地址:";
            for (const auto& [lan, adapter] : verdict.lanAddresses) {
                list += " " + lan + " (" + adapter + ")";
            }
            lines.push_back(list);
            // The hosts lines stand on lines of their own, indented: with
            // the file's path and a long host name, one line would not fit
            // a console of 120 columns.
            const std::string wanted =
                "    " + verdict.lanAddresses.front().first + "  " + hostName;
            if (hosts.line) {
                lines.push_back("修改方法: 把 " + hosts.file + " 中的这一行");
                lines.push_back("    " + *hosts.line);
                lines.push_back("换成这一行, 然后重新启动本程序:");
            } else {
                lines.push_back("修改方法: 在 " + hosts.file +
                                " 中加入这一行, 然后重新启动本程序:");
            }
            lines.push_back(wanted);
        }
    }
    if (publicProfile.value_or(false)) {
        lines.push_back(
            "当前网络是公用网络: 请在 Windows 防火墙中允许本程序使用专用网络, "
            "并把这个网络设为专用网络.");
    }
    return lines;
}

}  // namespace server
