// The bridge protocol between a document and the shell, the same for every
// backend. The page's API writes a request; the forwarder (a script world of
// the shell's own, which page scripts cannot reach) posts it with the token
// the shell gave the document and the document's security origin; the shell
// answers here. Everything in a message is untrusted except where it came
// from: the window whose forwarder posted it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/app.hpp"

namespace orvane::shell {

// A request larger than this is refused before it is read: no page API call
// comes near it (a tray summary of a thousand rows is about 100 KiB).
inline constexpr std::size_t MAX_REQUEST_BYTES = 1024 * 1024;
// The largest request of a document granted the window's own operations
// only, as every https page is (drag and zoom): they read or move the
// window the request comes from and take a label or a point at most, which
// the page API writes in under a hundred bytes. So another site's page in
// the window cannot have the shell read more than this of any request.
inline constexpr std::size_t MAX_WINDOW_REQUEST_BYTES = 4096;
// The forwarder posts at most this many requests that the shell has not yet
// answered, and holds the rest back in the page until answers come. The
// shell answers each request as it reads it, on the thread that also serves
// the window and the tray; a page that sends without waiting for answers
// could otherwise queue any number of them there, and the tray's calls
// would wait behind the reading of them all. Four of the largest
// bound what one document has queued in the shell to 4 MiB, and the wait
// they make for anything else to some four requests' reading; a page that
// waits for its answers, as the page API's callers do, has no more in flight
// than the calls it makes at once, and the rest of those wait here for a
// moment only.
inline constexpr std::size_t MAX_REQUESTS_IN_FLIGHT = 4;
// Arrays and objects nested deeper than this are refused before the request
// is read: copying, writing or freeing a value recurses once per level.
inline constexpr std::size_t MAX_REQUEST_DEPTH = 64;

// What a forwarder posts.
struct PageMessage {
    std::string token;    // the token of the document it was handed
    std::string origin;   // the document's security origin, as its engine
                          // serialises it; "null" when opaque (a sandbox)
    std::string request;  // JSON text written by the page: {"id", "op", "args"}
};

// Where a stand-in document's calls are judged: a name under ".invalid",
// which no server can have (RFC 6761), so a capability covers it only
// through a pattern for every https page, as "remote-away" does.
inline constexpr std::string_view STAND_IN_ADDRESS = "https://stand-in.invalid/";

// The document committed in a window's main frame.
struct Document {
    std::string window_label;
    std::string url;    // as committed
    std::string token;  // handed to the document's forwarder after the commit
    // The shell's own page shown in place of `url`, which failed to load. It
    // is committed under that address (so that going back, forward and
    // reloading treat it as that page), and so has that address's origin,
    // but it is not the site's page: its calls are judged as those of a
    // page at STAND_IN_ADDRESS, never with the grants of `url`.
    bool stand_in = false;
};

// The outcome of one request, for the request id the page gave.
struct PageAnswer {
    Json id;
    Result<Json> result;
};

// A fresh, unguessable document token: 128 random bits in hex.
std::string new_document_token();

// The largest request the shell reads from the document, in bytes:
// MAX_WINDOW_REQUEST_BYTES when what the window's permissions grant its
// address is all of the window's own operations (or nothing), otherwise
// MAX_REQUEST_BYTES. The forwarder is given it with the document's token,
// and refuses a longer request in the page, before it is posted.
std::size_t request_limit(const App& app, const Document& document);

// Answers a message from the window's current document. No value when the
// message cannot be answered to anybody who should hear it: it carries
// another document's token (one from before a navigation, still in flight),
// or it names no request id. Otherwise, before anything of the request but
// an id at its start is read, it is refused when the document's origin is
// opaque or is not the origin of its address, when the permissions grant
// nothing to the window and address, or when it is larger than the
// document's request_limit. Then it is refused when it nests too deep, when
// an object of it gives a key twice (JSON leaves open which value such a
// key has: the shell would take the last, the page may have meant another),
// or when it is not valid JSON, or when the permissions do not grant its
// operation; only then are its arguments read and the operation carried
// out. A stand-in document is judged at STAND_IN_ADDRESS.
std::optional<PageAnswer> answer_page_message(const App& app, const Document& document,
                                              const PageMessage& message);

// The answer as the forwarder hands it to the page:
// {"id": …, "ok": true, "value": …} or {"id": …, "ok": false, "error": "…"}.
std::string answer_text(const PageAnswer& answer);

}  // namespace orvane::shell
