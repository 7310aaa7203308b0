// The release manifest the feed serves, the platform keys this build looks
// for in it, and the order of versions that decides whether a release is an
// update.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "semver/semver.hpp"

namespace orvane::updates {

// ---- versions

// Feeds may write versions as v1.4.0 (or vv1.4.0): every leading lower-case
// v goes before the version is read.
std::string_view strip_v(std::string_view text);
// Leading v's removed, then strict SemVer 2.0.0.
Result<semver::Version> parse_version(std::string_view text);
// Only a strictly greater version is an update: equal and older releases
// are never installed. Build metadata breaks a tie last.
bool is_newer(const semver::Version& release, const semver::Version& running);

// ---- platform keys

// The feed's bundle kind of a self-contained app folder, as the program is
// installed and updated.
inline constexpr std::string_view BUNDLE_KIND = "app";

// The operating system and architecture this program was built for, as
// the feed names them ("linux"; "x86_64", "aarch64" …).
std::string_view build_os();
std::string_view build_arch();

// The keys tried in order: os-arch-kind, then os-arch.
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::string_view kind = BUNDLE_KIND);
std::vector<std::string> build_platform_keys();

// ["a", "b"]: how the keys that were tried appear in an error.
std::string format_keys(std::span<const std::string> keys);

// ---- the manifest

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct Manifest {
    semver::Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Present: the per-platform form, and url/signature are ignored.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads a decoded JSON document as a manifest. Errors carry the texts the
// feed's publisher sees in the shell's log.
Result<Manifest> parse_manifest(const nlohmann::json& json);
// The feed's body: JSON first (the decoding error of the response body),
// then the manifest.
Result<Manifest> parse_manifest_body(std::string_view body);

// The entry for the first key that the manifest has; the single form serves
// every platform.
Result<PlatformEntry> choose_entry(const Manifest& manifest, std::span<const std::string> keys);

// RFC 3339 date-time with a mandatory offset ("Z" or ±hh:mm), e.g.
// 2025-01-31T12:00:00Z; the error text is the parser's message.
Result<void> check_rfc3339(std::string_view text);

}  // namespace orvane::updates
