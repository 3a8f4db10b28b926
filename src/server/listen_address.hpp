// The address the server listens on: what the machine's own host name
// resolves to.
#pragma once

#include <string>

namespace server {

// The first IPv4 address of the host name, as dotted text. Throws when the
// name cannot be resolved.
std::string ListeningAddress();

}  // namespace server
