/*
 * Performs one blocking HTTPS GET with libcurl, within the size and time limits the request
 * carries. get() checks the address, sets up a fresh handle and gives it a Transfer, which
 * on_header and on_body fill while curl_easy_perform runs; on_body may also stop the transfer.
 * Afterwards get() weighs the Transfer's flags together with libcurl's code, because one write
 * error can have several causes. An answer outside 2xx is returned as a Response with an empty
 * body, not as an error, so callers must look at the status.
 */
#include "updates/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "config/build_settings.hpp"
#include "storage/private_files.hpp"
#include "url/url.hpp"

namespace orvane::updates::http {
namespace {

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Frees the whole chain from its head, including entries appended later through the raw pointer.
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Threads that arrive together wait for the one initialisation. Its result is kept: after a
// failure it is not tried again, and each later get() fails at the same step.
bool global_init() {
    static CURLcode status = CURLE_FAILED_INIT;
    static std::once_flag once;
    std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return status == CURLE_OK;
}

// What the write callback sees and decides.
struct Transfer {
    // Lets on_body ask for the status and the announced length while the transfer is still
    // running.
    CURL* curl = nullptr;
    std::size_t max_body = 0;
    std::vector<std::uint8_t> body;
    // on_body sets this flag or the next before it returns 0. libcurl reports both stops as
    // CURLE_WRITE_ERROR, so the flags tell get() which it was.
    bool too_large = false;
    bool not_kept = false;  // the answer is outside 2xx: its body is not read
    std::string location;   // of the last answer that had one, for a refused redirect
};

// Called for each header line of each answer in a redirect chain, so a later Location replaces an
// earlier one. Returning less than the full size would make libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    constexpr std::string_view name = "location:";
    // Header names ignore case: OR with 0x20 turns 'L' (0x4c) into 'l' (0x6c) and leaves ':'
    // (0x3a) alone, so "Location:" matches too.
    if (line.size() > name.size() && std::equal(name.begin(), name.end(), line.begin(),
                                                [](char a, char b) { return a == (b | 0x20); })) {
        line.remove_prefix(name.size());
        const auto first = line.find_first_not_of(" \t");
        const auto last = line.find_last_not_of(" \t\r\n");
        // For " /new\r\n", first is 1 and last is 4, which gives the four characters "/new". A
        // blank value has no first character, and substr would throw on npos.
        transfer->location = first == std::string_view::npos
                                 ? ""
                                 : std::string(line.substr(first, last - first + 1));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
        // Only the status matters then: stop instead of reading an error page.
        transfer->not_kept = true;
        return 0;
    }
    // Before anything is stored, the announced length can refuse a body that is too large, or
    // reserve its memory in one step. An unknown length comes back as -1 and skips both.
    if (transfer->body.empty()) {
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::uint64_t>(announced) > transfer->max_body) {
            transfer->too_large = true;
            return 0;
        }
        if (announced > 0) {
            transfer->body.reserve(static_cast<std::size_t>(announced));
        }
    }
    // Counts the real bytes, since a length may not have been announced. The stored body never
    // exceeds max_body, so the subtraction cannot wrap. With a limit of 100 and 90 stored, 10 more
    // fit and 11 stop the transfer.
    if (length > transfer->max_body - transfer->body.size()) {
        transfer->too_large = true;
        return 0;
    }
    transfer->body.insert(transfer->body.end(), data, data + length);
    return length;
}

}  // namespace

std::string user_agent() {
    return std::string(USER_AGENT_NAME) + '/' + std::string(config::build::VERSION);
}

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Empty for a status not in the table. The table is static, so the returned view stays valid.
std::string_view reason_phrase(long status) {
    static constexpr std::pair<long, std::string_view> PHRASES[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : PHRASES) {
        if (code == status) {
            return phrase;
        }
    }
    return {};
}

// 404 gives "404 Not Found"; a status without a phrase, such as 599, gives the bare number with no
// trailing space.
std::string status_text(long status) {
    std::string out = std::to_string(status);
    if (auto reason = reason_phrase(status); !reason.empty()) {
        out += ' ';
        out += reason;
    }
    return out;
}

// Blocks the calling thread until the transfer ends or a limit stops it. Each failure carries the
// caller's `kind` and names the requested address.
Result<Response> get(const Request& request, ErrorKind kind) {
    const auto failed = [&](std::string detail) {
        return fail(kind, "Request to " + request.url + " failed: " + std::move(detail));
    };
    auto parsed = url::parse(request.url);
    if (!parsed) {
        return failed(parsed.error().message);
    }
    if (parsed->scheme != "https") {
        return failed("only https addresses are allowed");
    }
    if (!global_init()) {
        return failed("the HTTP library could not be initialised");
    }
    Easy curl(curl_easy_init());
    if (!curl) {
        return failed("the HTTP library could not be initialised");
    }
    CURL* c = curl.get();

    std::string extra_trust;
    if (request.extra_ca) {
        // The system's store stays trusted: the extra anchors join it.
        char* system_bundle = nullptr;
        if (curl_easy_getinfo(c, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle) {
            if (auto system = storage::read_file(system_bundle)) {
                // The newline keeps a bundle that lacks a final one from running its last line
                // into the first line of the extra certificates.
                extra_trust = std::move(*system) + '\n';
            }
        }
        extra_trust += *request.extra_ca;
    }

    const std::string user_agent_header = "User-Agent: " + user_agent();
    const std::string accept_header = "Accept: " + request.accept;
    List headers(curl_slist_append(nullptr, accept_header.c_str()));
    // A failed append returns null and leaves the list as it was, still owned by `headers`. A
    // successful one returns the same head, so the result need not be stored.
    if (!headers || !curl_slist_append(headers.get(), user_agent_header.c_str())) {
        return failed("out of memory");
    }

    Transfer transfer;
    transfer.curl = c;
    transfer.max_body = request.limits.max_body;
    // Zeroed so that an empty first byte later means libcurl wrote no detail of its own.
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string url_text = parsed->text();
    // curl_easy_setopt is variadic and converts nothing: numeric options must arrive as long,
    // hence the 1L values and the casts below.
    const auto set = [&](auto option, auto value) { return curl_easy_setopt(c, option, value); };
    // The calls run in order, and the loop after them reports the first failure. The protocol
    // options hold redirects to https as well, which the check of the first address cannot do.
    // NOSIGNAL keeps libcurl's timeouts from using signals, which do not suit a process with
    // several threads.
    const CURLcode setup[] = {
        set(CURLOPT_URL, url_text.c_str()),
        set(CURLOPT_HTTPGET, 1L),
        set(CURLOPT_PROTOCOLS_STR, "https"),
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https"),
        set(CURLOPT_FOLLOWLOCATION, 1L),
        set(CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS)),
        set(CURLOPT_SSL_VERIFYPEER, 1L),
        set(CURLOPT_SSL_VERIFYHOST, 2L),
        set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
        set(CURLOPT_HTTPHEADER, headers.get()),
        set(CURLOPT_NOSIGNAL, 1L),
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count())),
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count())),
        set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.limits.stall_bytes_per_second)),
        set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.stall_window.count())),
        set(CURLOPT_WRITEFUNCTION, &on_body),
        set(CURLOPT_WRITEDATA, &transfer),
        set(CURLOPT_HEADERFUNCTION, &on_header),
        set(CURLOPT_HEADERDATA, &transfer),
        set(CURLOPT_ERRORBUFFER, error_buffer),
    };
    for (CURLcode code : setup) {
        if (code != CURLE_OK) {
            return failed(curl_easy_strerror(code));
        }
    }
    if (request.extra_ca) {
        // With NOCOPY libcurl reads the certificates straight from extra_trust, which must stay
        // alive and unchanged until the transfer is over.
        curl_blob blob{extra_trust.data(), extra_trust.size(), CURL_BLOB_NOCOPY};
        if (CURLcode code = set(CURLOPT_CAINFO_BLOB, &blob); code != CURLE_OK) {
            return failed(curl_easy_strerror(code));
        }
    }

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Tested before the code, whose general write error would hide the limit that was passed.
    if (transfer.too_large) {
        return failed("the answer is larger than the limit of " +
                      std::to_string(request.limits.max_body) + " bytes");
    }
    // The status is still that of the redirecting answer, which tells a refused redirect from
    // other protocol errors.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status <= 399) {
        return failed("refused a redirect to an address that is not https: " + transfer.location);
    }
    // A write error caused by on_body refusing an error page is expected: a 404 with a page goes
    // on to become a Response with status 404.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.not_kept)) {
        return failed(error_buffer[0] ? error_buffer : curl_easy_strerror(code));
    }
    Response response{.status = status, .body = {}};
    if (is_success(status)) {
        response.body = std::move(transfer.body);
    }
    return response;
}

}  // namespace orvane::updates::http
