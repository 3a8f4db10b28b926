#include "server/listen_address.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <stdexcept>

namespace server {

std::string ListeningAddress() {
    namespace asio = boost::asio;
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    // No "address configured" filter: a host whose only interface is the
    // loopback must still resolve its own name.
    auto results = resolver.resolve(asio::ip::tcp::v4(), asio::ip::host_name(), "",
                                    asio::ip::resolver_base::flags());
    for (const auto& entry : results) {
        return entry.endpoint().address().to_string();
    }
    throw std::runtime_error("host name has no IPv4 address");
}

}  // namespace server
