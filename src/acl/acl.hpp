// Page permissions: which operation of the shell a page may call, decided by
// the window it is shown in and the URL of the document committed in that
// window's main frame. Every page call goes through Permissions::check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "url/url.hpp"

namespace orvane::acl {

// Operations are named "service:operation", e.g. "event:emit",
// "window:start-dragging", "app:get-version".
using Operation = std::string;

// Every operation the shell knows, in catalogue order.
const std::vector<Operation>& all_operations();

// Resolves permission identifiers ("core:default", "notification:default",
// "core:window:allow-start-dragging", ...) to the operations they grant.
// An unknown identifier is an error.
Result<std::set<Operation>> resolve(const std::vector<std::string>& permissions);

// A remote URL pattern: scheme, host ("*" for any host, and then any port
// unless the pattern names one) and port; a path of "" or "/" matches every
// path, and a pattern without query or fragment ignores them.
struct UrlPattern {
    std::string text;
    url::Url url;
    bool any_host = false;
    // A "*" host pattern that names no port, and so matches any port. Every
    // other pattern requires the document's effective port (explicit or the
    // scheme's default) to equal its own; the parsed URL drops a default
    // port, so this is where "https://*:443" and "https://*" differ. Host and
    // port are both as the URL parser reads them ("%2A" is "*").
    bool any_port = false;
};
Result<UrlPattern> parse_pattern(std::string_view text);
bool matches(const UrlPattern& pattern, const url::Url& document);

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    // Empty: the capability covers only content the shell serves itself, and
    // this shell serves none, so such a capability grants nothing to a page.
    std::vector<UrlPattern> remote;
    std::set<Operation> operations;
};

// Parses a capability document (JSON text) and resolves its permissions.
Result<Capability> parse_capability(std::string_view json_text);

// "remote-app": the permission file with "identifier" set to "remote-app" and
// "remote" set to {"urls": [app_url]}. Fails when the file does not parse.
Result<std::string> remote_app_document(std::string_view permission_file, std::string_view app_url);
// "remote-away": drag and zoom for every https page of the main window.
std::string remote_away_document();

// The shell's permission set. Capabilities are added at start-up and read by
// every page call, from any thread.
class Permissions {
public:
    // Adds a capability document; rejected when it does not parse, names an
    // unknown permission, or repeats an identifier already added.
    Result<void> add(std::string_view capability_json);

    // Allowed when some capability lists the window label, covers the
    // document URL and grants the operation. The error (kind Denied) names
    // all three.
    Result<void> check(std::string_view window_label, std::string_view document_url,
                       std::string_view operation) const;

    // Everything granted to one document of one window.
    std::set<Operation> granted(std::string_view window_label, std::string_view document_url) const;

    std::vector<std::string> identifiers() const;

private:
    mutable std::shared_mutex mutex_;
    std::vector<Capability> capabilities_;
};

}  // namespace orvane::acl
