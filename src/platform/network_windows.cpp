#include "platform/network.hpp"
#include "platform/windows_common.hpp"
// clang-format off
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netlistmgr.h>
// clang-format on

namespace platform {

// In the system folder, wherever Windows is installed (GetSystemDirectoryW;
// the hosts file is under drivers\etc there).
std::string HostsFile() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    const std::wstring system =
        length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"C:\\Windows\\System32";
    return windows::Narrow(system + L"\\drivers\\etc\\hosts");
}

namespace {

std::string AddressText(const SOCKADDR* address) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::InetNtopA(AF_INET, &v4->sin_addr, text, sizeof text);
    return text;
}

NetworkAdapter AdapterFacts(const IP_ADAPTER_ADDRESSES& entry) {
    NetworkAdapter adapter;
    adapter.name = entry.FriendlyName ? windows::Narrow(entry.FriendlyName) : std::string();
    adapter.description = entry.Description ? windows::Narrow(entry.Description) : std::string();
    adapter.loopback = entry.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    adapter.hasGateway = entry.FirstGatewayAddress != nullptr;
    // Tunnels, PPP links (VPNs) and the "proprietary virtual" type that
    // Hyper-V and other virtual switches report.
    adapter.virtualType = entry.IfType == IF_TYPE_TUNNEL || entry.IfType == IF_TYPE_PPP ||
                          entry.IfType == IF_TYPE_PROP_VIRTUAL;
    for (auto* unicast = entry.FirstUnicastAddress; unicast; unicast = unicast->Next) {
        if (unicast->Address.lpSockaddr->sa_family == AF_INET) {
            adapter.ipv4.push_back(AddressText(unicast->Address.lpSockaddr));
        }
    }
    return adapter;
}

}  // namespace

std::vector<NetworkAdapter> NetworkAdapters() {
    constexpr ULONG kFlags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                             GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result =
            ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                   reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<NetworkAdapter> adapters;
    if (result != NO_ERROR) {
        return adapters;
    }
    for (auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); entry;
         entry = entry->Next) {
        if (entry->OperStatus == IfOperStatusUp) {
            NetworkAdapter adapter = AdapterFacts(*entry);
            if (!adapter.ipv4.empty()) {
                adapters.push_back(std::move(adapter));
            }
        }
    }
    return adapters;
}

// The Network List Manager names each connected network's category; the
// firewall's public profile applies to a network in the public category.
std::optional<bool> PublicNetworkProfile() {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
        return std::nullopt;
    }
    std::optional<bool> result;
    INetworkListManager* manager = nullptr;
    IEnumNetworks* networks = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                     IID_INetworkListManager,
                                     reinterpret_cast<void**>(&manager))) &&
        SUCCEEDED(manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks))) {
        INetwork* network = nullptr;
        ULONG fetched = 0;
        while (networks->Next(1, &network, &fetched) == S_OK && fetched == 1) {
            NLM_NETWORK_CATEGORY category;
            if (SUCCEEDED(network->GetCategory(&category))) {
                result = result.value_or(false) || category == NLM_NETWORK_CATEGORY_PUBLIC;
            }
            network->Release();
        }
    }
    if (networks) {
        networks->Release();
    }
    if (manager) {
        manager->Release();
    }
    if (SUCCEEDED(init)) {
        ::CoUninitialize();
    }
    return result;
}

}  // namespace platform
