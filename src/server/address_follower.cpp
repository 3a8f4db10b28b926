#include "server/address_follower.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "console/console.hpp"
#include "platform/errors.hpp"
#include "platform/network.hpp"
#include "platform/process.hpp"
#include "server/address_text.hpp"
#include "server/listen_address.hpp"

namespace server {

namespace {

// A look is the adapter list (getifaddrs, GetAdaptersAddresses), cheap
// enough to take this often, and a name lookup only once the address has
// gone.
constexpr std::chrono::seconds kAddressLook{2};

// Whether an adapter of the machine still holds `address`. The loopback
// range never leaves, and a list that cannot be read says nothing.
bool StillOnTheMachine(const std::string& address) {
    if (address.rfind("127.", 0) == 0) {
        return true;
    }
    try {
        for (const platform::NetworkAdapter& adapter : platform::NetworkAdapters()) {
            if (std::find(adapter.ipv4.begin(), adapter.ipv4.end(), address) !=
                adapter.ipv4.end()) {
                return true;
            }
        }
        return false;
    } catch (...) {
        return true;
    }
}

std::string Yellow(const std::string& text) {
    return std::string(console::kYellow) + text + std::string(console::kReset) + "\n";
}

class AddressFollower {
  public:
    AddressFollower(http::ListenPlace& place, std::string port, OperatorConsole& console)
        : place_(place), port_(std::move(port)), console_(console) {}

    void Run() {
        for (;;) {
            std::this_thread::sleep_for(kAddressLook);
            if (!Look()) {
                return;
            }
        }
    }

  private:
    // False once the server has stopped.
    bool Look() {
        if (!place_.Serving()) {
            return !place_.Ended();
        }
        const std::string current = place_.Address();
        if (StillOnTheMachine(current)) {
            told_.clear();
            return true;
        }
        std::string now;
        try {
            now = ListeningAddress();
        } catch (...) {
        }
        if (now.empty() || now == current) {
            TellOnce(current, "注意: 本机已没有地址 " + current +
                                  ", 其他设备无法打开; 本机连上网络并且主机名解析到新地址后, "
                                  "会自动改用新地址.");
            return true;
        }
        const std::error_code failure = place_.MoveTo(now);
        if (failure == std::errc::operation_canceled) {
            return false;
        }
        if (failure) {
            TellOnce(now, "注意: 本机地址已变为 " + now + ", 但无法在 " + now + ":" + port_ +
                              " 上监听: " + platform::ErrorText(failure));
            return true;
        }
        told_.clear();
        console_.AddText(Yellow("本机地址已从 " + current + " 变为 " + now + ", 请使用新地址:") +
                         AddressLine(now, port_) + AddressBanner(now, port_));
        return true;
    }

    // One line for each state, not one each look.
    void TellOnce(const std::string& about, const std::string& line) {
        if (told_ != about + line) {
            told_ = about + line;
            console_.AddText(Yellow(line));
        }
    }

    http::ListenPlace& place_;
    const std::string port_;
    OperatorConsole& console_;
    std::string told_;
};

}  // namespace

void FollowTheAddress(http::ListenPlace& place, const std::string& port, OperatorConsole& console) {
    // Lives as long as the process, as the place and the console do.
    auto* follower = new AddressFollower(place, port, console);
    platform::StartDetachedThread([follower] { follower->Run(); });
}

}  // namespace server
