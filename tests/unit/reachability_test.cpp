#include <gtest/gtest.h>

#include "server/reachability.hpp"
#include "util/display_width.hpp"

namespace {

using platform::NetworkAdapter;
using server::Problem;

NetworkAdapter Adapter(std::string name, std::vector<std::string> ipv4, bool gateway,
                       std::string description = {}, bool virtualType = false) {
    NetworkAdapter adapter;
    adapter.name = std::move(name);
    adapter.ipv4 = std::move(ipv4);
    adapter.hasGateway = gateway;
    adapter.description = std::move(description);
    adapter.virtualType = virtualType;
    adapter.loopback = adapter.name == "lo";
    return adapter;
}

TEST(Reachability, ClassifiesTheListeningAddress) {
    const NetworkAdapter lo = Adapter("lo", {"127.0.0.1"}, false);
    const NetworkAdapter wifi = Adapter("Wi-Fi", {"192.168.1.23"}, true, "Intel Wireless");
    const NetworkAdapter hyperv =
        Adapter("vEthernet (Default Switch)", {"172.20.48.1"}, false, "Hyper-V Virtual Ethernet");
    const NetworkAdapter vpn = Adapter("VPN", {"10.8.0.2"}, true, "TAP-Windows Adapter V9");
    const NetworkAdapter tunnel = Adapter("wg0", {"10.9.0.2"}, true, "", true);
    const NetworkAdapter spare = Adapter("Ethernet 2", {"192.168.56.1"}, false, "Realtek PCIe");
    const NetworkAdapter lan0 = Adapter("lan0", {"192.168.77.5"}, false, "", true);
    struct Case {
        const char* what;
        std::string address;
        std::vector<NetworkAdapter> adapters;
        Problem expected;
        std::string firstLan;
    };
    const std::vector<Case> cases = {
        {"LAN address with a gateway",
         "192.168.1.23",
         {lo, wifi, hyperv},
         Problem::kNone,
         "192.168.1.23"},
        {"loopback from /etc/hosts", "127.0.1.1", {lo, wifi}, Problem::kLoopback, "192.168.1.23"},
        {"loopback, only a virtual LAN",
         "127.0.1.1",
         {lo, lan0},
         Problem::kLoopback,
         "192.168.77.5"},
        {"link-local", "169.254.7.1", {lo, wifi}, Problem::kLinkLocal, "192.168.1.23"},
        {"Hyper-V switch answered first",
         "172.20.48.1",
         {lo, hyperv, wifi},
         Problem::kVirtualAdapter,
         "192.168.1.23"},
        {"VPN by its description",
         "10.8.0.2",
         {vpn, wifi},
         Problem::kVirtualAdapter,
         "192.168.1.23"},
        {"tunnel by its type",
         "10.9.0.2",
         {tunnel, wifi},
         Problem::kVirtualAdapter,
         "192.168.1.23"},
        {"private without a gateway",
         "192.168.56.1",
         {spare, wifi},
         Problem::kNoGateway,
         "192.168.1.23"},
        {"no gateway, but nothing better", "192.168.56.1", {lo, spare}, Problem::kNone, ""},
        {"virtual, but nothing better", "192.168.77.5", {lo, lan0}, Problem::kNone, ""},
    };
    for (const Case& c : cases) {
        const auto verdict = server::Judge(c.address, c.adapters);
        EXPECT_EQ(verdict.problem, c.expected) << c.what;
        const auto lines =
            server::WarningLines(verdict, c.address, "pc", {"/etc/hosts", std::nullopt}, {});
        EXPECT_EQ(lines.empty(), c.expected == Problem::kNone) << c.what;
        if (c.expected != Problem::kNone) {
            ASSERT_FALSE(verdict.lanAddresses.empty()) << c.what;
            EXPECT_EQ(verdict.lanAddresses.front().first, c.firstLan) << c.what;
            ASSERT_GE(lines.size(), 2u) << c.what;
            EXPECT_EQ(lines[lines.size() - 2],
                      "修改方法: 在 /etc/hosts 中加入这一行, 然后重新启动本程序:")
                << c.what;
            EXPECT_EQ(lines.back(), "    " + c.firstLan + "  pc") << c.what;
        }
    }
}

TEST(Reachability, PrivateRangesAndThePublicProfile) {
    for (const char* address : {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.1"}) {
        EXPECT_TRUE(server::IsPrivate(address)) << address;
    }
    for (const char* address : {"172.15.0.1", "172.32.0.1", "8.8.8.8", "127.0.0.1", "1.2.3"}) {
        EXPECT_FALSE(server::IsPrivate(address)) << address;
    }
    const auto lines = server::WarningLines({}, "192.168.1.2", "pc", {"hosts", std::nullopt}, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("公用网络"), std::string::npos);
    EXPECT_TRUE(
        server::WarningLines({}, "192.168.1.2", "pc", {"hosts", std::nullopt}, false).empty());
}

}  // namespace

// Debian names the host on a 127.0.1.1 line; the resolver takes the first
// line naming the host, so the advice is to replace that line.
TEST(Reachability, TheHostsLineThatNamesTheHostIsTheOneToReplace) {
    const std::string hosts =
        "127.0.0.1\tlocalhost\r\n"
        "# 127.0.1.1 pc  (a comment names nothing)\n"
        "127.0.1.1\tother.lan other\n"
        "127.0.1.1\tPC.lan\tPC   # Debian's line\r\n"
        "127.0.1.1 pc\n"
        "::1 localhost pc\n";
    struct Case {
        const char* address;
        const char* name;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {"127.0.1.1", "pc", "127.0.1.1  PC.lan  PC"},
        {"127.0.1.1", "pc.LAN", "127.0.1.1  PC.lan  PC"},
        {"127.0.0.1", "pc", std::nullopt},
        {"127.0.1.1", "p", std::nullopt},
        {"10.0.0.5", "pc", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server::HostsLineFor(hosts, c.address, c.name), c.line)
            << c.address << " " << c.name;
    }
    EXPECT_EQ(server::HostsLineFor("127.0.1.1 pc", "127.0.1.1", "pc"), "127.0.1.1  pc");

    server::Verdict verdict;
    verdict.problem = Problem::kLoopback;
    verdict.lanAddresses = {{"10.77.0.5", "wlan0"}};
    const auto lines =
        server::WarningLines(verdict, "127.0.1.1", "pc", {"/etc/hosts", "127.0.1.1  pc"}, {});
    const std::vector<std::string> advice{"修改方法: 把 /etc/hosts 中的这一行", "    127.0.1.1  pc",
                                          "换成这一行, 然后重新启动本程序:", "    10.77.0.5  pc"};
    ASSERT_GE(lines.size(), advice.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), advice);
}

// With Windows' hosts path and a long host name that Debian's line names
// twice (40 characters; the most, 63, would leave the file's own line
// longer), every line fits a console of 120 columns.
TEST(Reachability, EveryWarningLineFitsA120ColumnConsole) {
    const std::string name(40, 'n');
    server::Verdict verdict;
    verdict.problem = Problem::kVirtualAdapter;
    verdict.owner = NetworkAdapter{"vEthernet (Default Switch)",
                                   "Hyper-V Virtual Ethernet Adapter",
                                   {"172.31.255.254"},
                                   false,
                                   false,
                                   true};
    verdict.lanAddresses = {{"192.168.100.200", "WLAN"}};
    const std::string hostsFile = R"(C:\Windows\System32\drivers\etc\hosts)";
    const std::string hosts = "172.31.255.254\t" + name + ".localdomain\t" + name + "\n";
    for (const std::optional<std::string>& line :
         {server::HostsLineFor(hosts, "172.31.255.254", name), std::optional<std::string>()}) {
        for (const std::string& text :
             server::WarningLines(verdict, "172.31.255.254", name, {hostsFile, line}, true)) {
            EXPECT_LE(util::DisplayColumns(text), 120u) << text;
        }
    }
}
