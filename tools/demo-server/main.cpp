// The demo server: an https stand-in for the hosted app on loopback, plus a
// second site for sign-in flows and embedded frames. Pages report what they
// see to POST /report, and the server writes each report to its standard
// output, which is how tests follow the pages from outside the shell.
#include <httplib.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pages.hpp"

namespace {

// One line per report on standard output, never two interleaved.
struct Reports {
    std::mutex mutex;

    void add(const std::string& origin, const std::string& body) {
        auto report = nlohmann::ordered_json::parse(body, nullptr, false);
        if (report.is_discarded() || !report.is_object()) {
            return;
        }
        report["origin"] = origin;
        std::lock_guard lock(mutex);
        std::printf("report %s\n", report.dump().c_str());
        std::fflush(stdout);
    }
};

// Fetched anew on every load, yet a page may stay in the back/forward cache
// (which "no-store" would forbid), as the hosted app's pages do.
void serve_page(httplib::Server& server, const char* path, std::string_view body,
                const char* type) {
    server.Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(body), type);
        res.set_header("Cache-Control", "no-cache");
    });
}

// A page isolated from other origins' windows and resources, which gives
// its scripts a clock that counts tens of microseconds, where other pages'
// count whole milliseconds (a measure against timing attacks).
void serve_isolated_page(httplib::Server& server, const char* path, std::string_view body) {
    server.Get(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(body), "text/html; charset=utf-8");
        res.set_header("Cache-Control", "no-cache");
        res.set_header("Cross-Origin-Opener-Policy", "same-origin");
        res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
    });
}

// The owner of the client end of a loopback connection to `server_port`
// from `client_port`: the kernel's table of IPv4 TCP sockets names each
// socket's user.
std::optional<uid_t> peer_user(int client_port, int server_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        uid_t uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
              uid)) {
            continue;
        }
        auto port_of = [](const std::string& address) {
            const auto colon = address.find(':');
            return colon == std::string::npos ? -1
                                              : std::stoi(address.substr(colon + 1), nullptr, 16);
        };
        if (port_of(local) == client_port && port_of(remote) == server_port) {
            return uid;
        }
    }
    return std::nullopt;
}

// Reports decide whether a test passes, so only the user who runs the
// server (the test's user, who also runs the shell) may send them; another
// local user's forgery is refused. Nobody reads them back over the network.
void add_reports(httplib::Server& server, Reports& reports, const std::string& origin) {
    server.Post("/report", [&reports, origin](const httplib::Request& req, httplib::Response& res) {
        if (peer_user(req.remote_port, req.local_port) != ::geteuid()) {
            res.status = 403;
            return;
        }
        reports.add(origin, req.body);
        res.status = 204;
    });
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes in one gzip member, as a server compresses a response.
std::string gzip(const std::string& bytes) {
    z_stream stream{};
    // 15 + 16: a window of 32 KiB with a gzip header and trailer.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return done ? out : std::string();
}

// The article page: its one section, between the markers, repeated with
// its number and its figure's filled in: a long read of text and pictures.
std::string article_page(int sections, int pictures) {
    const std::string page(orvane::embedded::demo_article_html());
    const std::string open = "<!-- section:";
    const std::string close = "<!-- /section -->";
    const auto start = page.find(open);
    const auto end = page.find(close);
    if (start == std::string::npos || end == std::string::npos) {
        return page;
    }
    const auto body = page.find('\n', start) + 1;
    const std::string section = page.substr(body, end - body);
    std::string out = page.substr(0, start);
    for (int n = 1; n <= sections; ++n) {
        std::string text = section;
        for (const auto& [field, value] :
             {std::pair<std::string, std::string>{"{n}", std::to_string(n)},
              {"{image}", std::to_string((n - 1) % pictures + 1)}}) {
            for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
                text.replace(at, field.size(), value);
            }
        }
        out += text;
    }
    return out + page.substr(page.find('\n', end) + 1);
}

// PNG's numbers: four bytes, the most significant first.
void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

void png_chunk(std::string& png, const char* type, const std::string& data) {
    append_u32(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    append_u32(png,
               static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
}

// A picture for the article, different for each number: bands of colour
// with rings, as an 8-bit RGB PNG of the given size.
std::string picture_png(int number, int width, int height) {
    std::string rows;
    rows.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    const double cx = width * (0.3 + 0.05 * (number % 8));
    const double cy = height * (0.4 + 0.04 * (number % 5));
    for (int y = 0; y < height; ++y) {
        rows += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const int ring = static_cast<int>(d / (18 + number)) % 2;
            rows += static_cast<char>((x * 255 / width + number * 40) % 256);
            rows += static_cast<char>((y * 255 / height + ring * 60) % 256);
            rows += static_cast<char>((number * 70 + static_cast<int>(d) / 4) % 256);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  6) != Z_OK) {
        return {};
    }
    compressed.resize(size);
    std::string header;
    append_u32(header, static_cast<std::uint32_t>(width));
    append_u32(header, static_cast<std::uint32_t>(height));
    // 8 bits a sample, RGB, deflate, filtered row by row, not interlaced.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    png_chunk(png, "IHDR", header);
    png_chunk(png, "IDAT", compressed);
    png_chunk(png, "IEND", "");
    return png;
}

// The release feed, as the hosted app serves it: 204 (no update) unless a
// release folder is given, which is served as the web server serves the
// folder that tools/release/publish makes: DIR/latest.json and DIR/files/.
// Each request of the feed is written out as
// "feed PATH", and each of its files as "release-file PATH", so that tests
// can count them.
void add_release_feed(httplib::Server& server, const std::string& release_dir) {
    server.Get("/releases/desktop/stable/latest.json",
               [release_dir](const httplib::Request& req, httplib::Response& res) {
                   std::printf("feed %s\n", req.path.c_str());
                   std::fflush(stdout);
                   auto manifest =
                       release_dir.empty() ? std::nullopt : read_file(release_dir + "/latest.json");
                   if (!manifest) {
                       res.status = 204;
                       return;
                   }
                   res.set_content(*manifest, "application/json");
               });
    // Only plain file names of the release folder's files/.
    server.Get(R"(/releases/desktop/stable/files/([A-Za-z0-9_][A-Za-z0-9._-]*))",
               [release_dir](const httplib::Request& req, httplib::Response& res) {
                   std::printf("release-file %s\n", req.path.c_str());
                   std::fflush(stdout);
                   auto file = release_dir.empty()
                                   ? std::nullopt
                                   : read_file(release_dir + "/files/" + req.matches[1].str());
                   if (!file) {
                       res.status = 404;
                       return;
                   }
                   res.set_content(*file, "application/octet-stream");
               });
}

int usage() {
    std::fprintf(stderr,
                 "usage: orvane-demo-server --cert CERT.pem --key KEY.pem "
                 "[--app-port 8443] [--site-port 8444] [--release-dir DIR] [--front-page PAGE]\n"
                 "  --release-dir: offer the release in DIR (latest.json, and under files/\n"
                 "  what it names, as tools/release/publish makes them) on the release\n"
                 "  feed, which otherwise answers 204 (no update)\n"
                 "  --front-page: the page the app shows at /: /app (the demo workspace, by\n"
                 "  default), /article (a long read of text and pictures, no sidebar) or\n"
                 "  /round-trips (the benchmarks' timing of calls to the shell)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cert;
    std::string key;
    int app_port = 8443;
    int site_port = 8444;
    std::string release_dir;
    std::string front_page = "/app";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--cert")
            cert = argv[i + 1];
        else if (flag == "--key")
            key = argv[i + 1];
        else if (flag == "--app-port")
            app_port = std::atoi(argv[i + 1]);
        else if (flag == "--release-dir")
            release_dir = argv[i + 1];
        else if (flag == "--front-page")
            front_page = argv[i + 1];
        else if (flag == "--site-port")
            site_port = std::atoi(argv[i + 1]);
        else
            return usage();
    }
    if (cert.empty() || key.empty() || argc % 2 == 0 ||
        (front_page != "/app" && front_page != "/article" && front_page != "/round-trips")) {
        return usage();
    }

    Reports reports;
    httplib::SSLServer app(cert.c_str(), key.c_str());
    httplib::SSLServer site(cert.c_str(), key.c_str());
    if (!app.is_valid() || !site.is_valid()) {
        std::fprintf(stderr, "orvane-demo-server: cannot load %s and %s\n", cert.c_str(),
                     key.c_str());
        return 1;
    }
    // httplib binds with SO_REUSEPORT, with which a second server on the same
    // ports would silently take part of the connections: a busy port must
    // fail the bind instead.
    for (httplib::SSLServer* server : {&app, &site}) {
        server->set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }

    using namespace orvane::embedded;
    constexpr int PICTURES = 12;
    // Kept for the server's life: the pages' handlers refer to it.
    const std::string article = article_page(24, PICTURES);
    if (front_page == "/round-trips") {
        serve_isolated_page(app, "/", demo_round_trips_html());
    } else {
        serve_page(app, "/", front_page == "/article" ? std::string_view(article) : demo_app_html(),
                   "text/html; charset=utf-8");
    }
    for (const char* path : {"/app", "/sessions/1", "/sessions/2", "/sessions/3", "/projects/atlas",
                             "/projects/research"}) {
        serve_page(app, path, demo_app_html(), "text/html; charset=utf-8");
    }
    serve_page(app, "/article", article, "text/html; charset=utf-8");
    serve_isolated_page(app, "/round-trips", demo_round_trips_html());
    // The article's pictures, made once each when first asked for.
    app.Get(R"(/images/(\d{1,2})\.png)", [](const httplib::Request& req, httplib::Response& res) {
        static std::mutex mutex;
        static std::map<int, std::string> made;
        const int number = std::stoi(req.matches[1].str());
        if (number < 1 || number > PICTURES) {
            res.status = 404;
            return;
        }
        std::string png;
        {
            std::lock_guard lock(mutex);
            auto& picture = made[number];
            if (picture.empty()) {
                picture = picture_png(number, 1200, 675);
            }
            png = picture;
        }
        res.set_content(png, "image/png");
        res.set_header("Cache-Control", "no-cache");
    });
    serve_page(app, "/signed-out", demo_signed_out_html(), "text/html; charset=utf-8");
    // The demo's sign-in: answers the cookies the page sent, and signs a new
    // visitor in with a cookie that lasts a year (as a hosted app keeps its
    // members signed in) and one for this visit only (no expiry).
    app.Get("/session", [](const httplib::Request& req, httplib::Response& res) {
        const std::string cookies = req.get_header_value("Cookie");
        if (cookies.find("member=") == std::string::npos) {
            res.set_header("Set-Cookie",
                           "member=demo-member; Max-Age=31536000; Path=/; Secure; HttpOnly; "
                           "SameSite=Lax");
            res.set_header("Set-Cookie", "visit=this-run; Path=/; Secure; HttpOnly; SameSite=Lax");
        }
        res.set_content(cookies, "text/plain");
        res.set_header("Cache-Control", "no-store");
    });
    app.Get("/files/report.pdf", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"report.pdf\"");
        res.set_content("%PDF-1.4\n% A demo report.\n%%EOF\n", "application/pdf");
    });
    // Announces more than it sends, then hangs up: a download that fails.
    app.Get("/files/data.csv", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"data.csv\"");
        res.set_content_provider(4096, "text/csv",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         return false;
                                     }
                                     sink.write("id,value\n1,2\n", 13);
                                     return true;
                                 });
    });
    // An export sent compressed, as servers send CSV: Content-Length counts
    // the gzip bytes, about a third of the file once decoded.
    app.Get("/files/export.csv", [](const httplib::Request&, httplib::Response& res) {
        std::string csv = "id,value\n";
        for (int i = 1; i <= 2000; ++i) {
            csv += std::to_string(i) + "," + std::to_string(i * 7 % 100) + "\n";
        }
        auto body = std::make_shared<const std::string>(gzip(csv));
        res.set_header("Content-Disposition", "attachment; filename=\"export.csv\"");
        res.set_header("Content-Encoding", "gzip");
        // With a length given, the server sends the body as it is: it
        // compresses only what it is handed whole or in chunks.
        res.set_content_provider(body->size(), "text/csv",
                                 [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                     sink.write(body->data() + offset, length);
                                     return true;
                                 });
    });
    // Sends a first part, then holds the download open for up to a minute:
    // a download still running when the member quits.
    app.Get("/files/held.bin", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"held.bin\"");
        res.set_chunked_content_provider(
            "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    const std::string part(64 * 1024, 'x');
                    sink.write(part.data(), part.size());
                    std::printf("held download started\n");
                    std::fflush(stdout);
                    return true;
                }
                for (int i = 0; i < 600 && sink.is_writable(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                return false;
            });
    });
    // An upload's preview, sandboxed by its server as hosted apps do with
    // untrusted content: its origin is opaque.
    app.Get("/uploads/preview", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(demo_upload_html()), "text/html; charset=utf-8");
        res.set_header("Content-Security-Policy", "sandbox allow-scripts");
        res.set_header("Cache-Control", "no-store");
    });
    serve_page(app, "/upload.js", demo_upload_js(), "text/javascript");
    add_release_feed(app, release_dir);
    serve_page(app, "/demo.css", demo_css(), "text/css");
    serve_page(app, "/demo.js", demo_js(), "text/javascript");
    serve_page(app, "/band-report.js", demo_band_report_js(), "text/javascript");
    serve_page(app, "/bench.js", demo_bench_js(), "text/javascript");
    add_reports(app, reports, "app");

    serve_page(site, "/", demo_site_html(), "text/html; charset=utf-8");
    serve_page(site, "/site.css", demo_site_css(), "text/css");
    serve_page(site, "/frame", demo_frame_html(), "text/html; charset=utf-8");
    serve_page(site, "/site.js", demo_site_js(), "text/javascript");
    serve_page(site, "/frame.js", demo_frame_js(), "text/javascript");
    serve_page(site, "/flood", demo_flood_html(), "text/html; charset=utf-8");
    serve_page(site, "/flood.js", demo_flood_js(), "text/javascript");
    serve_page(site, "/band-report.js", demo_band_report_js(), "text/javascript");
    serve_page(site, "/pushes-files", demo_pushes_files_html(), "text/html; charset=utf-8");
    serve_page(site, "/pushes-files.js", demo_pushes_files_js(), "text/javascript");
    // Download links often lead to the file through a redirect.
    site.Get("/files/chosen", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/files/chosen.txt");
    });
    for (const char* name : {"pushed.txt", "chosen.txt"}) {
        site.Get(std::string("/files/") + name,
                 [name](const httplib::Request&, httplib::Response& res) {
                     res.set_header("Content-Disposition",
                                    std::string("attachment; filename=\"") + name + "\"");
                     res.set_content(std::string("A file from another site: ") + name + "\n",
                                     "application/octet-stream");
                 });
    }
    add_reports(site, reports, "site");

    if (!app.bind_to_port("127.0.0.1", app_port) || !site.bind_to_port("127.0.0.1", site_port)) {
        std::fprintf(stderr, "orvane-demo-server: ports %d and %d must be free\n", app_port,
                     site_port);
        return 1;
    }
    std::printf("app  https://localhost:%d\nsite https://127.0.0.1:%d\n", app_port, site_port);
    std::fflush(stdout);
    std::thread site_thread([&site] { site.listen_after_bind(); });
    app.listen_after_bind();
    site.stop();
    site_thread.join();
    return 0;
}
