// The update road, file by file in the order an update passes through them:
//   checks.hpp         when a check runs (at start-up, six hours after the
//                      last, on the member's click), one at a time
//   status.hpp         the status it moves, the tray's rebuild, the page's
//                      events
//   updater.hpp        this file: the updater and the sequence one check runs
//   install.hpp        the installed app folder and what it allows
//   http.hpp           the feed request, and later the download
//   manifest.hpp       the release manifest, its platform entry, the versions
//   minisign.hpp       the archive's signature
//   install.hpp        again: the new app unpacked beside the old, then the
//                      swap
//   archive.hpp        the tar stream, unpacked below one folder
//   gzip.hpp           the gzip layer under it, its members in turn
//   administrator.hpp  where only administrator rights can install: the
//                      release kept, then our installer on the member's click
//
// The update sequence: the feed address, the updater for it, reading the
// release feed, the download, the signature check, and then, as the app
// folder allows, the installation over the running app or a verified release
// kept for the member to install with administrator rights. Nothing is
// written to disk before the archive's signature has been verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result.hpp"
#include "semver/semver.hpp"
#include "shell/app.hpp"
#include "updates/administrator.hpp"
#include "updates/http.hpp"
#include "updates/minisign.hpp"
#include "url/url.hpp"

namespace orvane::updates {

inline constexpr std::string_view FEED_PATH = "/releases/desktop/stable/latest.json";
inline constexpr std::string_view FEED_ACCEPT = "application/json";
inline constexpr std::string_view DOWNLOAD_ACCEPT = "application/octet-stream";

// Limits and trust for the two requests; tests shorten the limits and add
// their own CA.
struct Network {
    http::Limits feed = http::FEED_LIMITS;
    http::Limits download = http::DOWNLOAD_LIMITS;
    std::optional<std::string> extra_ca;  // PEM, trusted besides the system's store
};

// One updater: the feed it asks, the version that runs, what it trusts and
// where it keeps a release. The shell's own comes from configured_updater;
// tests and the release tool set theirs.
struct Updater {
    std::string endpoint{};  // the feed address, as text
    semver::Version current{};
    std::string pubkey{};  // base64 of the minisign public key file
    std::vector<std::string> platform_keys{};
    Network network{};
    minisign::SignedVersion signed_version = minisign::SignedVersion::Optional;
    // Where a release waiting for administrator rights is kept: a folder
    // of the member's own (made private), or empty where there is none.
    std::filesystem::path kept_releases{};
};

// The feed address: APP_URL followed by FEED_PATH, joined as text.
std::string feed_address(std::string_view app_url);

// The build's updater: the feed on the build's APP_URL, the running version
// of `config`, the build's public key, platform keys and rule for signed
// versions, the build's limits, in a test or demo build its one extra trust
// anchor, and the member's cache folder for kept releases.
Updater configured_updater(const config::Config& config);

// The endpoint as a URL; refused unless it is https, before anything is
// sent.
Result<url::Url> feed_url(const Updater& updater);

// What the feed offers for this platform when it is newer than the running
// version.
struct Release {
    std::string version;    // parsed and printed again: "v1.4.0" becomes "1.4.0"
    std::string url;        // the archive for this platform
    std::string signature;  // base64 of the archive's minisign signature file
    // Shown by the release tool's check-feed; the shell uses neither.
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// Asks the feed. No value: the feed offers nothing newer (or answered 204).
Result<std::optional<Release>> read_feed(const Updater& updater);

// Fetches the release's archive into memory and returns it once its
// signature has been verified.
Result<std::vector<std::uint8_t>> download_release(const Updater& updater, const Release& release);

// The signature check of a downloaded archive: public key and signature as
// the base64 texts the build and the feed carry, then the key id, the two
// Ed25519 signatures and, when announced_version is given, the signed
// "version:" field under `rule`.
Result<void> verify_archive(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> archive,
                            std::optional<std::string_view> announced_version,
                            minisign::SignedVersion rule = minisign::SignedVersion::Optional);

// ---- the whole sequence

// What one run of the sequence came to.
struct NothingNewer {
    friend bool operator==(const NothingNewer&, const NothingNewer&) = default;
};
// Installed over the app; takes effect at the next start.
struct Installed {
    std::string version;
    friend bool operator==(const Installed&, const Installed&) = default;
};
// Verified and kept: only administrator rights can install it.
struct AwaitingRights {
    KeptRelease release;
    friend bool operator==(const AwaitingRights&, const AwaitingRights&) = default;
};
// Newer, but nothing can write the app folder.
struct CannotInstall {
    std::string version;
    std::string reason;
    friend bool operator==(const CannotInstall&, const CannotInstall&) = default;
};
using Outcome = std::variant<NothingNewer, Installed, AwaitingRights, CannotInstall>;

// The whole update sequence, one run of it: refuse an endpoint that is not
// https, find the installed app from the executable the shell recorded at
// start, read the feed, and for a release newer than both the running
// version and the release the app folder was last installed from, act as
// the folder allows:
// - writable: download, verify, install;
// - administrator rights needed: reuse the release kept for the same version
//   once it verifies again, otherwise download, verify and keep it; never
//   asks for rights itself;
// - unwritable: nothing is downloaded.
// Versions print as semantic versions ("v1.4.0" in the feed gives "1.4.0").
// Runs on a check thread, never on the main thread.
Result<Outcome> run_update(const shell::App& app, const Updater& updater);

}  // namespace orvane::updates
