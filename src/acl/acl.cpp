// URL patterns, capability documents and the permission set every page call
// is checked against. Decisions are made on parsed URLs only: the text a page
// reports is never compared as text.
#include "acl/acl.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

namespace orvane::acl {
namespace {

using nlohmann::json;

// Page-supplied text is quoted with control characters, quotes and
// backslashes escaped, so a message cannot be made to read as something else.
std::string quote(std::string_view text) {
    // A byte such as 0x1b comes out as \x1b: the high four bits pick the 1, the low four the b.
    // Bytes from 0x80 up are copied as they are, so UTF-8 text stays readable in messages.
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative: it would pass the test
        // below 0x20 and then index digits before its start.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// An explicit port wins over the scheme's default. The result depends on the scheme, so two ports
// compare meaningfully only after the schemes were found equal, as matches does.
std::optional<std::uint16_t> effective_port(const url::Url& url) {
    return url.port ? url.port : url::default_port(url.scheme);
}

bool is_known(std::string_view operation) {
    // Built on the first call, which C++ guards against concurrent callers. Both iterators must
    // come from the same vector, which holds because all_operations returns a reference to one
    // static list. std::less<> lets contains take the string_view without making a string.
    static const std::set<Operation, std::less<>> known(all_operations().begin(),
                                                        all_operations().end());
    return known.contains(operation);
}

// Labels are compared exactly, with no wildcards. With an empty remote list any_of is false, so a
// capability without "remote" covers no document.
bool covers(const Capability& capability, std::string_view window_label, const url::Url& document) {
    const auto& windows = capability.windows;
    return std::find(windows.begin(), windows.end(), window_label) != windows.end() &&
           std::any_of(capability.remote.begin(), capability.remote.end(),
                       [&](const UrlPattern& pattern) { return matches(pattern, document); });
}

// ---- Capability documents -------------------------------------------------------

Result<std::vector<std::string>> strings(const json& value, const std::string& what) {
    // One item of another type rejects the whole list. An empty array is accepted here; callers
    // that need at least one entry test for that themselves.
    if (!value.is_array()) {
        return fail(ErrorKind::Invalid, what + " must be an array of strings");
    }
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) {
            return fail(ErrorKind::Invalid, what + " must be an array of strings");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::vector<UrlPattern>> parse_remote(const json& remote, const std::string& context) {
    if (!remote.is_object()) {
        return fail(ErrorKind::Invalid, context + "\"remote\" must be an object");
    }
    // This runs before the lookup below so that a misspelt {"url": [...]} is reported as the
    // unknown member "remote.url", not as a missing "urls".
    for (const auto& [key, value] : remote.items()) {
        if (key != "urls") {
            return fail(ErrorKind::Invalid, context + "unknown member \"remote." + key + "\"");
        }
    }
    const auto urls = remote.find("urls");
    if (urls == remote.end()) {
        return fail(ErrorKind::Invalid, context + "\"remote\" needs \"urls\"");
    }
    const auto texts = strings(*urls, context + "\"remote.urls\"");
    if (!texts) {
        return std::unexpected(texts.error());
    }
    // An empty list would look the same as a document with no "remote" at all, so it is refused
    // instead of stored.
    if (texts->empty()) {
        return fail(ErrorKind::Invalid, context + "\"remote.urls\" is empty");
    }
    std::vector<UrlPattern> patterns;
    for (const auto& text : *texts) {
        auto pattern = parse_pattern(text);
        if (!pattern) {
            return fail(ErrorKind::Invalid, context + pattern.error().message);
        }
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

}  // namespace

Result<UrlPattern> parse_pattern(std::string_view text) {
    url::Reading reading;
    const auto parsed = url::parse(text, reading);
    if (!parsed) {
        return fail(ErrorKind::Invalid,
                    "invalid URL pattern " + quote(text) + ": " + parsed.error().message);
    }
    // The two flags keep their false defaults, which is the strict reading: exact host and exact
    // port. The host reference below points into this pattern's own copy of the URL.
    UrlPattern pattern{std::string(text), *parsed};
    const auto& host = pattern.url.host;
    // A URL such as "mailto:someone" has no authority. Were an empty host let through, matches
    // would find it equal to the empty host of any document with the same scheme.
    if (!pattern.url.has_authority || host.empty()) {
        return fail(ErrorKind::Invalid, "URL pattern " + quote(text) + " has no host");
    }
    // matches does not look at user names or passwords, so a pattern with them would seem to
    // demand something that is not compared.
    if (!pattern.url.username.empty() || !pattern.url.password.empty()) {
        return fail(ErrorKind::Invalid, "URL pattern " + quote(text) + " carries credentials");
    }
    if (host == "*") {
        pattern.any_host = true;
        pattern.any_port = !reading.port_written;
    } else if (host.find('*') != std::string::npos) {
        // Other hosts are compared for equality, so "*.example.org" would not act as a wildcard
        // for subdomains; it is refused so that nobody relies on it.
        return fail(ErrorKind::Invalid,
                    "URL pattern " + quote(text) + ": a wildcard host must be \"*\" alone");
    }
    return pattern;
}

bool matches(const UrlPattern& pattern, const url::Url& document) {
    const auto& want = pattern.url;
    // Tested first because the port comparison below falls back to each scheme's default.
    if (document.scheme != want.scheme) {
        return false;
    }
    // Even a "*" pattern needs the document to have some host.
    if (pattern.any_host ? document.host.empty() : document.host != want.host) {
        return false;
    }
    if (!pattern.any_port && effective_port(document) != effective_port(want)) {
        return false;
    }
    if (want.path != "" && want.path != "/") {
        if (want.path.ends_with('*')) {
            if (!document.path.starts_with(
                    std::string_view(want.path).substr(0, want.path.size() - 1))) {
                return false;
            }
        } else if (document.path != want.path) {
            return false;
        }
    }
    // A query or fragment in the pattern must equal the document's whole one: "?a=1" rejects both
    // "?a=1&b=2" and a document with no query.
    return (!want.query || document.query == want.query) &&
           (!want.fragment || document.fragment == want.fragment);
}

Result<Capability> parse_capability(std::string_view json_text) {
    json document;
    try {
        document = json::parse(json_text);
    } catch (const json::exception& e) {
        return fail(ErrorKind::Invalid, std::string("capability is not valid JSON: ") + e.what());
    }
    if (!document.is_object()) {
        return fail(ErrorKind::Invalid, "a capability must be a JSON object");
    }
    // Read before the other members so that every later message can name the capability. The
    // is_string test has to come before get_ref, which throws on another type.
    const auto identifier = document.find("identifier");
    if (identifier == document.end() || !identifier->is_string() ||
        identifier->get_ref<const std::string&>().empty()) {
        return fail(ErrorKind::Invalid, "a capability needs a non-empty string \"identifier\"");
    }
    Capability capability;
    capability.identifier = identifier->get<std::string>();
    const std::string context = "capability " + quote(capability.identifier) + ": ";

    // Unknown members are refused: a misspelt "remote" or "windows" would
    // otherwise quietly change what the document grants.
    for (const auto& [key, value] : document.items()) {
        if (key == "$schema" || key == "description") {
            if (!value.is_string()) {
                return fail(ErrorKind::Invalid, context + "\"" + key + "\" must be a string");
            }
        } else if (key == "platforms") {
            // Only the shape is checked. The list is not kept, so it has no influence on where the
            // capability applies.
            if (const auto platforms = strings(value, context + "\"platforms\""); !platforms) {
                return std::unexpected(platforms.error());
            }
        } else if (key != "identifier" && key != "windows" && key != "remote" &&
                   key != "permissions") {
            return fail(ErrorKind::Invalid, context + "unknown member " + quote(key));
        }
    }

    const auto windows = document.find("windows");
    if (windows == document.end()) {
        return fail(ErrorKind::Invalid, context + "\"windows\" is missing");
    }
    auto labels = strings(*windows, context + "\"windows\"");
    if (!labels) {
        return std::unexpected(labels.error());
    }
    // covers looks the window up in this list, so a capability with no labels could never apply.
    if (labels->empty() ||
        std::any_of(labels->begin(), labels->end(), [](const auto& l) { return l.empty(); })) {
        return fail(ErrorKind::Invalid, context + "\"windows\" must list window labels");
    }
    capability.windows = std::move(*labels);

    // Optional: without it the remote list stays empty.
    if (const auto remote = document.find("remote"); remote != document.end()) {
        auto patterns = parse_remote(*remote, context);
        if (!patterns) {
            return std::unexpected(patterns.error());
        }
        capability.remote = std::move(*patterns);
    }

    const auto permissions = document.find("permissions");
    if (permissions == document.end()) {
        return fail(ErrorKind::Invalid, context + "\"permissions\" is missing");
    }
    const auto identifiers = strings(*permissions, context + "\"permissions\"");
    if (!identifiers) {
        return std::unexpected(identifiers.error());
    }
    // One unknown identifier fails the whole capability, so no partial grant is returned. Repeated
    // identifiers merge in the set, and an empty array is accepted and grants nothing.
    auto operations = resolve(*identifiers);
    if (!operations) {
        return fail(ErrorKind::Invalid, context + operations.error().message);
    }
    capability.operations = std::move(*operations);
    return capability;
}

Result<std::string> remote_app_document(std::string_view permission_file,
                                        std::string_view app_url) {
    // Ordered, so the document reads like the file it was made from.
    using ordered = nlohmann::ordered_json;
    // dump belongs inside the try as well: it throws when a string, such as the given app_url, is
    // not valid UTF-8.
    try {
        auto document = ordered::parse(permission_file);
        if (!document.is_object()) {
            return fail(ErrorKind::Invalid, "the permission file must be a JSON object");
        }
        // Assignment replaces a value the file already has and appends the member otherwise. All
        // other members pass through untouched and are judged by parse_capability when the
        // document is added.
        document["identifier"] = "remote-app";
        // The explicit object and array calls fix the shape as {"urls": ["..."]}; from bare braces
        // the library would have to guess it.
        document["remote"] = ordered::object({{"urls", ordered::array({std::string(app_url)})}});
        return document.dump();
    } catch (const ordered::exception& e) {
        return fail(ErrorKind::Invalid, std::string("permission file: ") + e.what());
    }
}

// The pattern names no port, so it covers any https host on any port, which is why only two window
// operations are listed here. They resolve to "window:start-dragging" and
// "window:toggle-maximize".
std::string remote_away_document() {
    return R"({"identifier":"remote-away","windows":["main"],"remote":{"urls":["https://*"]},)"
           R"("permissions":["core:window:allow-start-dragging",)"
           R"("core:window:allow-toggle-maximize"]})";
}

Result<void> Permissions::add(std::string_view capability_json) {
    // Parsed before the lock is taken, so page calls wait only for the short scan and the append.
    auto capability = parse_capability(capability_json);
    if (!capability) {
        return std::unexpected(capability.error());
    }
    std::unique_lock lock(mutex_);
    // The scan and the push_back share one exclusive lock; otherwise two threads adding the same
    // identifier could both find it absent.
    for (const auto& existing : capabilities_) {
        if (existing.identifier == capability->identifier) {
            return fail(ErrorKind::Invalid,
                        "capability " + quote(capability->identifier) + " is already added");
        }
    }
    capabilities_.push_back(std::move(*capability));
    return {};
}

Result<void> Permissions::check(std::string_view window_label, std::string_view document_url,
                                std::string_view operation) const {
    const auto document = url::parse(document_url);
    // A parsed URL is shown in its parsed form, the one the decision rests on.
    const std::string where = document ? document->text() : "an invalid URL " + quote(document_url);
    const std::string who = " for window " + quote(window_label) + " on " + where;
    // Asked before anything else, so a mistyped operation is told apart from a refused one even
    // when the URL is invalid.
    if (!is_known(operation)) {
        return fail(ErrorKind::Denied, quote(operation) + " is an unknown operation" + who);
    }
    // An invalid URL skips the search and ends in the denial below. The shared lock lets checks
    // run side by side while holding off add.
    if (document) {
        const std::shared_lock lock(mutex_);
        for (const auto& capability : capabilities_) {
            // Both conditions must hold for the same capability: one that grants the operation and
            // another that covers the page do not add up. Nothing can revoke a grant, so the order
            // of capabilities does not matter.
            if (capability.operations.contains(std::string(operation)) &&
                covers(capability, window_label, *document)) {
                return {};
            }
        }
    }
    return fail(ErrorKind::Denied, quote(operation) + " is not allowed" + who);
}

std::set<Operation> Permissions::granted(std::string_view window_label,
                                         std::string_view document_url) const {
    // The union over all covering capabilities, found with the same covers test as check, so the
    // two agree. An invalid URL gives an empty set, not an error. The caller gets a copy that
    // later additions do not change.
    std::set<Operation> operations;
    const auto document = url::parse(document_url);
    if (!document) {
        return operations;
    }
    const std::shared_lock lock(mutex_);
    for (const auto& capability : capabilities_) {
        if (covers(capability, window_label, *document)) {
            operations.insert(capability.operations.begin(), capability.operations.end());
        }
    }
    return operations;
}

std::vector<std::string> Permissions::identifiers() const {
    // Copied under the lock, in the order the capabilities were added.
    const std::shared_lock lock(mutex_);
    std::vector<std::string> out;
    for (const auto& capability : capabilities_) {
        out.push_back(capability.identifier);
    }
    return out;
}

}  // namespace orvane::acl
