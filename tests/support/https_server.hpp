// A real HTTPS server on loopback for the updater's network tests: its own
// test CA and a certificate for "localhost" made with the openssl command at
// test time, cpp-httplib serving on a free port, every request recorded.
// The server stops (and its slow handlers return) when the object goes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// A CA and a server certificate signed by it, for DNS name "localhost"
// only, so that https://127.0.0.1 fails the host-name check. Made once per
// test process in a temporary folder that goes when the process ends.
struct TestPki {
    std::filesystem::path folder;
    std::filesystem::path ca_file;
    std::string ca_pem;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};
const TestPki& test_pki();

struct SeenRequest {
    std::string path;
    std::string accept;
    std::string user_agent;
};

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    // https://localhost:PORT followed by path.
    std::string url(std::string_view path = "") const;

    // Routes, as cpp-httplib takes them; every request is recorded first.
    void on_get(const std::string& pattern, httplib::Server::Handler handler);

    // A handler that sends nothing until the server stops.
    void never_answer(const std::string& pattern);
    // A 200 whose chunked body sends `chunk` every `interval`, forever.
    void stream(const std::string& pattern, std::string chunk, std::chrono::milliseconds interval);

    std::vector<SeenRequest> requests() const;

    // Sleeps until the time passes or the server stops; false once stopping.
    bool pause(std::chrono::milliseconds time);

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::vector<SeenRequest> requests_;
};

// Accepts TCP connections (the kernel completes them) and never says a
// word: a TLS handshake against it can only time out.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace orvane::testing
