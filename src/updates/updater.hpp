// The update sequence: the feed address, the updater for it, the check
// against the release feed, the download, the signature check and the
// installation over the running app. Nothing is written to disk before the
// archive's signature has been verified.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "semver/semver.hpp"
#include "shell/app.hpp"
#include "updates/administrator.hpp"
#include "updates/http.hpp"
#include "updates/install.hpp"
#include "updates/minisign.hpp"
#include "url/url.hpp"

namespace orvane::updates {

inline constexpr std::string_view FEED_PATH = "/releases/desktop/stable/latest.json";
inline constexpr std::string_view FEED_ACCEPT = "application/json";
inline constexpr std::string_view DOWNLOAD_ACCEPT = "application/octet-stream";

// What the feed offers for this platform when it is newer than the running
// version.
struct Release {
    std::string version;    // parsed and printed again: "v1.4.0" becomes "1.4.0"
    std::string url;        // the archive for this platform
    std::string signature;  // base64 of the archive's minisign signature file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    nlohmann::json raw;  // the whole manifest
};

// Limits and trust for the two requests; tests shorten the limits and add
// their own CA.
struct Network {
    http::Limits feed = http::FEED_LIMITS;
    http::Limits download = http::DOWNLOAD_LIMITS;
    std::optional<std::string> extra_ca;  // PEM, trusted besides the system's store
};

struct Updater {
    url::Url endpoint;
    semver::Version current;
    std::string pubkey;  // base64 of the minisign public key file
    std::vector<std::string> platform_keys;
    Network network;
    minisign::SignedVersion signed_version = minisign::SignedVersion::Optional;
};

// Refuses an endpoint whose scheme is not https before anything is sent.
Result<Updater> create_updater(const url::Url& endpoint, semver::Version current,
                               std::string pubkey, std::vector<std::string> platform_keys,
                               Network network = {});

// Asks the feed. No value: the feed offers nothing newer (or answered 204).
Result<std::optional<Release>> check(const Updater& updater);

// Fetches the release's archive into memory and returns it once its
// signature has been verified.
Result<std::vector<std::uint8_t>> download(const Updater& updater, const Release& release);

// The signature check of a downloaded archive: public key and signature as
// the base64 texts the build and the feed carry, then the key id, the two
// Ed25519 signatures and, when announced_version is given, the signed
// "version:" field under `rule`.
Result<void> verify_archive(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> archive,
                            std::optional<std::string_view> announced_version,
                            minisign::SignedVersion rule = minisign::SignedVersion::Optional);

// ---- the shell's sequence

// The administrator step as the shell takes it: handed to the main thread,
// where the system may show its prompt, while the calling check thread waits
// for the outcome. A step that the main thread drops unrun (its loop has
// ended) fails rather than waiting forever.
AdministratorStep administrator_step_on_main_thread(const shell::App& app,
                                                    AdministratorStep step = run_as_administrator);

// The feed address: APP_URL followed by FEED_PATH, joined as text.
std::string feed_address(std::string_view app_url);

// What the shell's sequence is set up with.
struct Settings {
    std::string endpoint;  // the feed address, as text
    semver::Version current;
    std::string pubkey;  // base64 of the minisign public key file
    std::vector<std::string> platform_keys;
    Network network;
    minisign::SignedVersion signed_version;
};

// The build's settings: the feed on the build's APP_URL, the running version
// of `config`, the build's public key, platform keys and rule for signed
// versions, the build's limits and, in a test or demo build, its one extra
// trust anchor.
Settings build_settings(const config::Config& config);

// The whole update sequence: create the updater from the settings, find the
// installed app from the executable the shell recorded at start, check,
// download, verify and install. The value is the installed release's
// version as a semantic version prints it ("v1.4.0" in the feed gives
// "1.4.0"); no value: nothing newer. Runs on a check thread, never on the
// main thread: the administrator step of an installation is handed to the
// main thread, and this waits.
Result<std::optional<std::string>> install_update(const shell::App& app, Settings settings);
// The same with the build's settings.
Result<std::optional<std::string>> install_update(const shell::App& app);

}  // namespace orvane::updates
