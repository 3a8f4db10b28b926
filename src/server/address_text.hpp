// What the operator is shown of the address listened on: the address line,
// the QR code for a phone's camera, and the warning when other devices
// probably cannot open it.
#pragma once

#include <string>

namespace server {

// "服务器已开启, 设备浏览器输入 http://A:P 或 A:P", coloured, with its line end.
std::string AddressLine(const std::string& address, const std::string& port);

// The URL as a QR code followed by the reachability warning lines, if any:
// what follows the address lines once the server listens.
std::string AddressBanner(const std::string& address, const std::string& port);

}  // namespace server
