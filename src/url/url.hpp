// A URL parser after the WHATWG URL standard, as far as the shell needs it:
// every decision about a page (permissions, navigation, new windows) is made
// on the parsed form, never on the raw text a page or a server handed us.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvane::url {

struct Url {
    std::string scheme;    // lower case, without the ':'
    std::string username;  // percent-encoded as serialised
    std::string password;
    std::string host;  // ASCII: punycode for IDNA names, lower case; "[...]" for IPv6;
                       // empty for URLs without an authority
    std::optional<std::uint16_t> port;    // absent when omitted or equal to the scheme's default
    std::string path;                     // "/" at least for special schemes; opaque path otherwise
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'
    bool has_authority = false;           // "scheme://..." (host may be empty for file:)

    // The serialised URL (href).
    std::string text() const;
};

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Whether the scheme is one of the WHATWG special schemes.
bool is_special(std::string_view scheme);

// What a browser reads of URL text: C0 controls and spaces stripped from
// both ends, and every tab and newline dropped wherever it stands, as with
// what is typed or pasted.
std::string strip_ignored(std::string_view input);

// Parses an absolute URL. Errors are of kind Invalid and say what was wrong.
Result<Url> parse(std::string_view input);

// What the parser read that the URL no longer shows.
struct Reading {
    // The authority named a port: "https://h:443" parses to the same URL as
    // "https://h", but only the first was written with a port.
    bool port_written = false;
};
Result<Url> parse(std::string_view input, Reading& reading);

// The ASCII serialisation of a URL's origin: "scheme://host[:port]" for
// http(s), ws(s) and ftp, with the port only when it is not the scheme's
// default; no trailing slash. Other schemes have an opaque origin: "null".
// blob: URLs take the origin of the URL they wrap.
std::string origin(const Url& url);

}  // namespace orvane::url
