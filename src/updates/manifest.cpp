/*
 * Turns the body of a release feed answer into a checked Manifest and picks the download that fits
 * this build. parse_manifest_body decodes the JSON text and hands the value to parse_manifest,
 * which checks the fields it reads and stops at the first error. The result holds either a
 * platform map or one top-level url and signature. choose_entry relies on that when it takes a
 * manifest and an ordered list of keys, such as the one from build_platform_keys, and returns one
 * entry. Text that does not decode is a Feed error; wrong content is a Manifest error. The
 * functions share no state.
 */
#include "updates/manifest.hpp"

#include <algorithm>

#include "url/url.hpp"

namespace orvane::updates {
namespace {

// A member that may be a string, null or absent. Wrong types are errors.
Result<std::optional<std::string>> optional_string(const nlohmann::json& object,
                                                   const std::string& name,
                                                   std::string_view where) {
    // Absent and null both succeed with an empty optional, so each caller decides whether the
    // member is required. `where` only prefixes the name in the error text, as in
    // `platforms.linux-x86_64.url`.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        return fail(ErrorKind::Manifest,
                    "invalid type for `" + std::string(where) + name + "`: expected a string");
    }
    return it->get<std::string>();
}

Result<std::string> absolute_url(const std::string& text, std::string_view where) {
    auto parsed = url::parse(text);
    if (!parsed) {
        return fail(ErrorKind::Manifest,
                    "invalid value for `" + std::string(where) + "`: " + parsed.error().message);
    }
    // The result is the parser's own text of the URL, which need not match the input byte for
    // byte.
    return parsed->text();
}

Result<PlatformEntry> platform_entry(const std::string& key, const nlohmann::json& value) {
    const std::string where = "platforms." + key + ".";
    if (!value.is_object()) {
        return fail(ErrorKind::Manifest,
                    "invalid type for `platforms." + key + "`: expected an object");
    }
    PlatformEntry entry;
    // Both members are required, and url is looked at first, so an entry lacking both reports url.
    // An empty signature string passes here; only its presence and type are checked.
    for (auto [name, out] :
         {std::pair{"url", &entry.url}, std::pair{"signature", &entry.signature}}) {
        auto member = optional_string(value, name, where);
        if (!member) {
            return std::unexpected(member.error());
        }
        if (!*member) {
            return fail(ErrorKind::Manifest,
                        "missing field `" + std::string(name) + "` in `platforms." + key + "`");
        }
        *out = std::move(**member);
    }
    auto url = absolute_url(entry.url, where + "url");
    if (!url) {
        return std::unexpected(url.error());
    }
    entry.url = std::move(*url);
    return entry;
}

// True when `count` ASCII digits start at `from`. Text that is too short gives false rather than a
// read past the end, so callers may test it before they know the length.
bool digits(std::string_view s, std::size_t from, std::size_t count) {
    if (from + count > s.size()) {
        return false;
    }
    return std::all_of(s.begin() + from, s.begin() + from + count,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Needs a range that digits() has already accepted, since it checks neither bounds nor characters.
// The callers pass at most four digits, so the int cannot overflow.
int number(std::string_view s, std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

}  // namespace

// Drops every leading lower-case v, so "v1.2.0" and "vv1.2.0" both give "1.2.0", while a capital V
// stays. The result is a view into the caller's text and must not outlive it.
std::string_view strip_v(std::string_view text) {
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    return text;
}

Result<semver::Version> parse_version(std::string_view text) {
    return semver::parse(strip_v(text));
}

// Strictly greater: a release equal to the running version is not an update.
bool is_newer(const semver::Version& release, const semver::Version& running) {
    return release > running;
}

std::string_view build_os() {
#if !defined(__linux__)
#error "no release feed name for this operating system"
#endif
    return "linux";
}

// Chosen by the compiler's target and not by the machine at run time: a 32-bit x86 build on a
// 64-bit system still asks for i686.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
#error "no release feed name for this architecture"
#endif
}

// The most specific key comes first, because choose_entry takes the first match. For "linux",
// "x86_64" and "deb" the list is "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::string_view kind) {
    std::string base = std::string(os) + '-' + std::string(arch);
    return {base + '-' + std::string(kind), base};
}

std::vector<std::string> build_platform_keys() {
    return platform_keys(build_os(), build_arch());
}

// Two keys a and b give ["a", "b"]; an empty list gives [].
std::string format_keys(std::span<const std::string> keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        out += (i ? ", \"" : "\"") + keys[i] + '"';
    }
    return out + ']';
}

Result<Manifest> parse_manifest(const nlohmann::json& json) {
    if (!json.is_object()) {
        return fail(ErrorKind::Manifest, "invalid type: expected a release manifest object");
    }
    Manifest manifest;

    // "name" is another spelling of "version"; both at once is ambiguous.
    bool has_version = json.contains("version");
    // Presence counts even when the value is null: a null name beside a version is still a
    // duplicate, and a null version alone is a type error.
    bool has_name = json.contains("name");
    if (has_version && has_name) {
        return fail(ErrorKind::Manifest, "duplicate field `version`");
    }
    if (!has_version && !has_name) {
        return fail(ErrorKind::Manifest, "missing field `version`");
    }
    const auto& version = json.at(has_version ? "version" : "name");
    if (!version.is_string()) {
        return fail(ErrorKind::Manifest, "invalid type for `version`: expected a string");
    }
    auto parsed = parse_version(version.get_ref<const std::string&>());
    if (!parsed) {
        return fail(ErrorKind::Manifest, "invalid value for `version`: " + parsed.error().message);
    }
    manifest.version = std::move(*parsed);

    auto notes = optional_string(json, "notes", "");
    if (!notes) {
        return std::unexpected(notes.error());
    }
    manifest.notes = std::move(*notes);

    auto pub_date = optional_string(json, "pub_date", "");
    if (!pub_date) {
        return std::unexpected(pub_date.error());
    }
    if (*pub_date) {
        // The date is only validated; the manifest keeps the text as it was sent.
        if (auto valid = check_rfc3339(**pub_date); !valid) {
            // fixed by the product
            return fail(ErrorKind::Manifest,
                        "invalid value for `pub_date`: " + valid.error().message);
        }
    }
    manifest.pub_date = std::move(*pub_date);

    // A platforms object takes precedence, and top-level url and signature are then not read at
    // all. An empty object still counts as present, so parsing succeeds and choose_entry later
    // finds no match.
    if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
        if (!platforms->is_object()) {
            return fail(ErrorKind::Manifest, "invalid type for `platforms`: expected an object");
        }
        std::map<std::string, PlatformEntry> entries;
        for (const auto& [key, value] : platforms->items()) {
            // Entries for other platforms are checked too, so one malformed entry rejects the
            // whole manifest.
            auto entry = platform_entry(key, value);
            if (!entry) {
                return std::unexpected(entry.error());
            }
            entries.emplace(key, std::move(*entry));
        }
        manifest.platforms = std::move(entries);
        return manifest;
    }

    // Both are read before either is required, so a signature of the wrong type is reported ahead
    // of a missing url.
    auto url = optional_string(json, "url", "");
    auto signature = optional_string(json, "signature", "");
    if (!url) {
        return std::unexpected(url.error());
    }
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // Both fixed by the product.
    if (!*url) {
        return fail(ErrorKind::Manifest, "the `url` field was not set on the updater response");
    }
    if (!*signature) {
        return fail(ErrorKind::Manifest,
                    "the `signature` field was not set on the updater response");
    }
    auto absolute = absolute_url(**url, "url");
    if (!absolute) {
        return std::unexpected(absolute.error());
    }
    manifest.url = std::move(*absolute);
    manifest.signature = std::move(*signature);
    return manifest;
}

Result<Manifest> parse_manifest_body(std::string_view body) {
    // JSON text never holds a raw NUL (a string escapes it), but the parser
    // takes one for the end of the text and would let a second value, or any
    // garbage, through after it.
    if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
        return fail(ErrorKind::Feed, "error decoding response body: a NUL byte at offset " +
                                         std::to_string(nul) + " of the JSON text");
    }
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorKind::Feed, std::string("error decoding response body: ") + e.what());
    }
    return parse_manifest(json);
}

// The order of `keys` decides, not that of the map. Without a platform map the keys are ignored,
// and url and signature must both be set, as parse_manifest ensures; dereferencing them empty
// would be undefined.
Result<PlatformEntry> choose_entry(const Manifest& manifest, std::span<const std::string> keys) {
    if (!manifest.platforms) {
        return PlatformEntry{*manifest.url, *manifest.signature};
    }
    for (const auto& key : keys) {
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
            return it->second;
        }
    }
    // fixed by the product
    return fail(ErrorKind::Manifest, "None of the fallback platforms `" + format_keys(keys) +
                                         "` were found in the response `platforms` object");
}

Result<void> check_rfc3339(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)
    const auto bad = [](std::string what) { return fail(ErrorKind::Manifest, std::move(what)); };
    // Each length test stands before the index it protects. "2024-01" passes both digit groups,
    // then stops at size 7 < 8 before s[7] is read.
    if (!digits(s, 0, 4) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2) || s.size() < 8 ||
        s[7] != '-' || !digits(s, 8, 2)) {
        return bad("expected a date of the form YYYY-MM-DD");
    }
    if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) {
        return bad("expected 'T' between the date and the time");
    }
    if (!digits(s, 11, 2) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2) || s.size() < 17 ||
        s[16] != ':' || !digits(s, 17, 2)) {
        return bad("expected a time of the form hh:mm:ss");
    }
    const int year = number(s, 0, 4);
    const int month = number(s, 5, 2);
    const int day = number(s, 8, 2);
    const int hour = number(s, 11, 2);
    const int minute = number(s, 14, 2);
    const int second = number(s, 17, 2);
    // Must come before the day check, which indexes the table with month - 1.
    if (month < 1 || month > 12) {
        return bad("the month is out of range");
    }
    // 2024 and 2000 are leap years, 1900 is not. For 2023-02-29 the limit is 28 + 0, so the day is
    // refused.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day < 1 || day > days[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return bad("the day is out of range for its month");
    }
    if (hour > 23) {
        return bad("the hour is out of range");
    }
    if (minute > 59) {
        return bad("the minute is out of range");
    }
    // A leap second can only end a minute.
    if (second > 60 || (second == 60 && minute != 59)) {
        return bad("the second is out of range");
    }
    // The seconds check proved that at least 19 characters exist, so i never passes the end and
    // substr(i) below cannot throw. In "2024-01-02T03:04:05.25Z" the fraction moves i from 19 to
    // 22, leaving "Z".
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
        }
        if (i == start) {
            return bad("expected digits after the decimal point");
        }
    }
    // Everything left must be the offset, so trailing text such as "Z " is refused.
    std::string_view offset = s.substr(i);
    if (offset == "Z" || offset == "z") {
        return {};
    }
    if (offset.empty()) {
        return bad("missing the UTC offset (Z or +hh:mm)");
    }
    // The size test comes first and makes the fixed indexes valid. "+0530" has five characters and
    // fails here; "+05:30" passes.
    if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || !digits(offset, 1, 2) ||
        offset[3] != ':' || !digits(offset, 4, 2)) {
        return bad("expected a UTC offset of the form Z or +hh:mm");
    }
    if (number(offset, 1, 2) > 23 || number(offset, 4, 2) > 59) {
        return bad("the UTC offset is out of range");
    }
    return {};
}

}  // namespace orvane::updates
