// A bare HTTP server for the benchmark's rows: a thread per connection,
// Beast's blocking parser and serializer, and one file for every GET. It does
// what zentiply's small-file answer must do at the least (parse, open, size,
// read, close, send) and nothing else: no access line, no validators, no
// confinement, no limits. zentiply's rows read against it show what the
// program costs on top of the model it shares.
//
// Usage: bare_server ADDRESS PORT FILE file|memory
//   file    opens, sizes, reads and closes FILE for each request
//   memory  reads FILE once and sends it from memory
// Boost 1.74's asio/awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

template <class Body>
bool Send(tcp::socket& socket, bhttp::response<Body>& response) {
    response.set(bhttp::field::content_type, "application/octet-stream");
    response.prepare_payload();
    beast::error_code error;
    bhttp::write(socket, response, error);
    return !error;
}

bool AnswerFromFile(tcp::socket& socket, const bhttp::request<bhttp::empty_body>& request,
                    const std::string& path) {
    bhttp::response<bhttp::file_body> response{bhttp::status::ok, request.version()};
    beast::error_code error;
    response.body().open(path.c_str(), beast::file_mode::scan, error);
    if (error) {
        bhttp::response<bhttp::empty_body> missing{bhttp::status::not_found, request.version()};
        missing.keep_alive(request.keep_alive());
        return Send(socket, missing);
    }
    response.keep_alive(request.keep_alive());
    return Send(socket, response);
}

bool AnswerFromMemory(tcp::socket& socket, const bhttp::request<bhttp::empty_body>& request,
                      const std::string& held) {
    bhttp::response<bhttp::span_body<const char>> response{bhttp::status::ok, request.version()};
    response.body() = {held.data(), held.size()};
    response.keep_alive(request.keep_alive());
    return Send(socket, response);
}

void Serve(tcp::socket socket, const std::string& path, const std::string* held) {
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::request<bhttp::empty_body> request;
        beast::error_code error;
        bhttp::read(socket, buffer, request, error);
        if (error) {
            return;
        }
        const bool sent =
            held ? AnswerFromMemory(socket, request, *held) : AnswerFromFile(socket, request, path);
        if (!sent || !request.keep_alive()) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::string(argv[4]) != "file" && std::string(argv[4]) != "memory")) {
        std::cerr << "usage: bare_server ADDRESS PORT FILE file|memory\n";
        return 2;
    }
    const std::string path = argv[3];
    static std::string held;
    const bool fromMemory = std::string(argv[4]) == "memory";
    if (fromMemory) {
        std::ifstream in(path, std::ios::binary);
        held.assign(std::istreambuf_iterator<char>(in), {});
    }
    asio::io_context context;
    tcp::acceptor acceptor(context, {asio::ip::make_address(argv[1]),
                                     static_cast<unsigned short>(std::atoi(argv[2]))});
    for (;;) {
        tcp::socket socket(context);
        beast::error_code error;
        acceptor.accept(socket, error);
        if (error) {
            continue;
        }
        // A benchmark's server: its threads end with the process.
        std::thread(Serve, std::move(socket), path, fromMemory ? &held : nullptr).detach();
    }
}
