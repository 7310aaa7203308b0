// The updater's HTTP client: GET over https only, certificates and host
// names checked against the system's trust store, redirects followed only
// to https, and limits that keep a silent, slow or endless server from
// holding a check forever or filling memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace orvane::updates::http {

using namespace std::chrono_literals;

struct Limits {
    // Name resolution, TCP and the TLS handshake together.
    std::chrono::milliseconds connect;
    // A transfer that receives fewer than stall_bytes_per_second on average
    // for stall_window (waiting for the answer included) is stalled.
    std::chrono::seconds stall_window;
    std::size_t stall_bytes_per_second;
    // The whole request, redirects included.
    std::chrono::milliseconds total;
    // Bodies longer than this are refused while they arrive.
    std::size_t max_body;
};

// The manifest is a few hundred bytes; a megabyte leaves room for many
// platforms and long notes.
inline constexpr Limits FEED_LIMITS{
    .connect = 30s,
    .stall_window = 30s,
    .stall_bytes_per_second = 1024,
    .total = 120s,
    .max_body = 1024 * 1024,
};
// An app archive is tens of megabytes; it is held in memory until it is
// installed.
inline constexpr Limits DOWNLOAD_LIMITS{
    .connect = 30s,
    .stall_window = 30s,
    .stall_bytes_per_second = 1024,
    .total = 30min,
    .max_body = 256 * 1024 * 1024,
};

inline constexpr int MAX_REDIRECTS = 10;

// name/version, the same on the feed and the download request.
inline constexpr std::string_view USER_AGENT_NAME = "orvane-updater";
std::string user_agent();

struct Request {
    std::string url;
    std::string accept;
    Limits limits;
    // PEM certificates trusted in addition to the system's store: a test
    // server's CA, or the one anchor a test or demo build compiles in.
    std::optional<std::string> extra_ca;
};

struct Response {
    long status = 0;
    // Read only for 2xx answers; the body of any other answer is not kept.
    std::vector<std::uint8_t> body;
};

// A 2xx answer: the only ones whose body is read.
bool is_success(long status);
// The standard reason phrase of a status ("Not Found" for 404), or empty
// for a code without one.
std::string_view reason_phrase(long status);
// "404 Not Found"
std::string status_text(long status);

// Errors have the kind given by the caller (Feed or Download).
Result<Response> get(const Request& request, ErrorKind kind);

}  // namespace orvane::updates::http
