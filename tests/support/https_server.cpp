/*
 * Serves HTTPS on a free loopback port with certificates made once per process by the openssl
 * command. A server is ready when its constructor returns: it binds, starts a listening thread and
 * waits until that runs. Handlers run on the server's threads and share the request log and the
 * stop flag under one mutex. The destructor sets that flag first, so that waiting handlers give up
 * before the thread is joined. A second, plain socket plays a peer that accepts connections and
 * then stays silent.
 */
#include "https_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "storage/private_files.hpp"

namespace orvane::testing {
namespace {

// Owns the folder of the test PKI and removes it when the process ends.
struct PkiHolder {
    TestPki pki;
    PkiHolder() {
        // mkdtemp() replaces the X's in place, so pattern holds the real folder name afterwards
        // and must be writable.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane-pki-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        pki.folder = pattern;
        pki.ca_file = pki.folder / "ca.pem";
        pki.cert_file = pki.folder / "server.pem";
        pki.key_file = pki.folder / "server.key";
        // The certificate is valid for the name localhost only. Adding an IP address here would
        // defeat the host name test that connects to 127.0.0.1.
        std::ofstream(pki.folder / "server.ext") << "subjectAltName=DNS:localhost\n"
                                                    "basicConstraints=critical,CA:FALSE\n"
                                                    "extendedKeyUsage=serverAuth\n";
        // The steps depend on each other: a self-signed CA, then the server's key and request,
        // then the certificate signed by that CA. With && the first failure ends the chain and
        // gives the non-zero status tested below.
        const std::string commands =
            "cd '" + pki.folder.string() +
            "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-days 2 -subj '/CN=Orvane Test CA' -addext 'basicConstraints=critical,CA:TRUE' "
            "-addext 'keyUsage=critical,keyCertSign,cRLSign' -keyout ca.key -out ca.pem "
            "&& openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj '/CN=localhost' -keyout server.key -out server.csr "
            "&& openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-days 2 -extfile server.ext -out server.pem";
        // The parentheses make the redirection cover every command in the chain, not just the
        // last.
        const std::string quiet = "(" + commands + ") > /dev/null 2>&1";
        if (std::system(quiet.c_str()) != 0) {
            ADD_FAILURE() << "could not make the test certificates with openssl";
        }
        pki.ca_pem = storage::read_file(pki.ca_file).value_or(std::string{});
    }
    ~PkiHolder() {
        std::error_code ignored;
        std::filesystem::remove_all(pki.folder, ignored);
    }
};

}  // namespace

const TestPki& test_pki() {
    // Made on first use and shared by all servers in the process. C++ runs this initialisation
    // once even when threads race for it.
    static PkiHolder holder;
    return holder.pki;
}

HttpsServer::HttpsServer() : server_(test_pki().cert_file.c_str(), test_pki().key_file.c_str()) {
    // Runs before a path is matched, so requests for unknown paths are logged too. Unhandled
    // passes the request on to the normal handlers.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.path, request.get_header_value("Accept"),
                             request.get_header_value("User-Agent")});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        ADD_FAILURE() << "the test server could not bind a port";
        return;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Without this wait, a test could send its request, or the destructor call stop(), before the
    // listening loop has begun.
    while (!server_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes the handlers held in pause(). Otherwise one from never_answer() could keep join()
    // waiting for up to a minute.
    stopping_cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://localhost:" + std::to_string(port_) + std::string(path);
}

void HttpsServer::on_get(const std::string& pattern, httplib::Server::Handler handler) {
    server_.Get(pattern, std::move(handler));
}

// True when the whole time has passed, false as soon as the server is stopping. The wait releases
// the mutex, so other requests are still logged meanwhile.
bool HttpsServer::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, time, [this] { return stopping_; });
}

void HttpsServer::never_answer(const std::string& pattern) {
    on_get(pattern, [this](const httplib::Request&, httplib::Response& response) {
        pause(std::chrono::minutes(1));
        response.status = 500;
    });
}

void HttpsServer::stream(const std::string& pattern, std::string chunk,
                         std::chrono::milliseconds interval) {
    on_get(pattern, [this, chunk, interval](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream",
            [this, chunk, interval](std::size_t, httplib::DataSink& sink) {
                // Returning false ends the stream, either because the server stops or because the
                // client has gone. With an interval of 0 ms the pause only tests the stop flag.
                return pause(interval) && sink.write(chunk.data(), chunk.size());
            });
    });
}

std::vector<SeenRequest> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

SilentServer::SilentServer() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose, and getsockname() reads back its choice. accept() is never
    // called: the system completes the TCP connection from the backlog, and the client then waits
    // in vain for a TLS reply.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 16) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "the silent server could not listen";
        return;
    }
    port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

}  // namespace orvane::testing
