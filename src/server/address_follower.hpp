// The address follows the PC: when the address listened on leaves the
// machine (another Wi-Fi, a DHCP renewal, a resume on another network) and
// the host name now gives another, the server listens there instead and
// the operator is shown the new address, its QR code and one line saying
// that it changed.
#pragma once

#include <string>

#include "http/listen_place.hpp"
#include "server/operator_console.hpp"

namespace server {

// Starts the thread that looks every kAddressLook; it runs until the
// process ends.
void FollowTheAddress(http::ListenPlace& place, const std::string& port, OperatorConsole& console);

}  // namespace server
