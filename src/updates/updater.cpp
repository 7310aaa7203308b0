/*
 * Runs one update check from start to end: it asks a release feed over https, compares versions,
 * downloads the archive, verifies its minisign signature, and then installs it, keeps it for a
 * later install with administrator rights, or reports why it cannot be installed. run_update
 * drives the sequence, taking the feed, key and folders from one Updater that it does not change.
 * Failures travel up as unexpected errors, while a feed with nothing newer is an ordinary result.
 * A fresh download and a release found on disk both pass through verify_archive before run_update
 * hands them on.
 */
#include "updates/updater.hpp"

#include <fcntl.h>

#include <cstdlib>

#include "config/build_settings.hpp"
#include "config/config.hpp"
#include "storage/private_files.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"

namespace orvane::updates {
// The parser lower-cases the scheme, so an endpoint written with "HTTPS" passes the comparison.
// Text that does not parse keeps the parser's own error.
Result<url::Url> feed_url(const Updater& updater) {
    auto endpoint = url::parse(updater.endpoint);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    if (endpoint->scheme != "https") {
        // fixed by the product
        return fail(ErrorKind::Feed,
                    "The configured updater endpoint must use a secure protocol like `https`.");
    }
    return endpoint;
}

Result<std::optional<Release>> read_feed(const Updater& updater) {
    // Checked here as well as in run_update, so the rule also holds for a caller that reads the
    // feed directly. The request uses the URL as the parser prints it, not the configured text.
    auto endpoint = feed_url(updater);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    auto response = http::get(
        {
            .url = endpoint->text(),
            .accept = std::string(FEED_ACCEPT),
            .limits = updater.network.feed,
            .extra_ca = updater.network.extra_ca,
        },
        ErrorKind::Feed);
    if (!response) {
        return std::unexpected(response.error());
    }
    // Tested before the general success check, because 204 is itself a 2xx status and its empty
    // body would otherwise go to the manifest parser.
    if (response->status == 204) {
        return std::nullopt;
    }
    if (!http::is_success(response->status)) {
        // fixed by the product
        return fail(ErrorKind::Feed, "Could not fetch a valid release JSON from the remote");
    }
    // The view borrows the response's bytes without copying them, so the response has to stay
    // alive while the manifest is parsed.
    auto manifest = parse_manifest_body(std::string_view(
        reinterpret_cast<const char*>(response->body.data()), response->body.size()));
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    // The platform entry is chosen before the versions are compared: a feed
    // without an entry for this platform is broken whatever it announces.
    auto entry = choose_entry(*manifest, updater.platform_keys);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    if (!is_newer(manifest->version, updater.current)) {
        return std::nullopt;
    }
    // The version is printed from its parsed form rather than taken over as the feed wrote it;
    // kept_files relies on that when it builds file names.
    return Release{
        .version = manifest->version.text(),
        .url = std::move(entry->url),
        .signature = std::move(entry->signature),
        .notes = manifest->notes,
        .pub_date = manifest->pub_date,
    };
}

Result<std::vector<std::uint8_t>> download_release(const Updater& updater, const Release& release) {
    auto response = http::get(
        {
            .url = release.url,
            .accept = std::string(DOWNLOAD_ACCEPT),
            .limits = updater.network.download,
            .extra_ca = updater.network.extra_ca,
        },
        ErrorKind::Download);
    if (!response) {
        return std::unexpected(response.error());
    }
    if (!http::is_success(response->status)) {
        // fixed by the product
        return fail(ErrorKind::Download,
                    "Download request failed with status: " + http::status_text(response->status));
    }
    // The body reaches the caller only if this succeeds. The announced version goes in too,
    // because a valid signature alone does not say which version was meant.
    if (auto verified = verify_archive(updater.pubkey, release.signature, response->body,
                                       release.version, updater.signed_version);
        !verified) {
        return std::unexpected(verified.error());
    }
    // Without the move, returning a member of the response would copy the whole archive.
    return std::move(response->body);
}

Result<void> verify_archive(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> archive,
                            std::optional<std::string_view> announced_version,
                            minisign::SignedVersion rule) {
    auto key = minisign::decode_public_key(pubkey_base64);
    if (!key) {
        return std::unexpected(key.error());
    }
    auto signature = minisign::decode_signature(signature_base64);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // Has to come before the trusted comment is used: minisign's second signature covers that
    // comment, so its text proves nothing until both signatures hold.
    if (auto valid = minisign::verify(*key, *signature, archive); !valid) {
        return valid;
    }
    // Without an announced version the rule is not consulted and a valid signature is enough.
    if (announced_version) {
        return minisign::check_signed_version(signature->trusted_comment, *announced_version, rule);
    }
    return {};
}

std::string feed_address(std::string_view app_url) {
    // FEED_PATH begins with a slash and nothing is normalised here, so app_url must not end in
    // one.
    return std::string(app_url) + std::string(FEED_PATH);
}

namespace {

// The member's cache folder for this app's kept releases, as the XDG base
// folders name it; empty without an absolute XDG_CACHE_HOME or HOME.
std::filesystem::path kept_releases_folder(std::string_view identifier) {
    std::filesystem::path cache;
    // Testing the first character covers the empty string too: it holds only the terminator, so an
    // empty or relative XDG_CACHE_HOME falls through to HOME.
    if (const char* value = std::getenv("XDG_CACHE_HOME"); value && *value == '/') {
        cache = value;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        cache = std::filesystem::path(home) / ".cache";
    } else {
        return {};
    }
    return cache / identifier / "updates";
}

}  // namespace

Updater configured_updater(const config::Config& config) {
    // Fields not named here keep the defaults of Updater, which is how the network limits become
    // FEED_LIMITS and DOWNLOAD_LIMITS.
    Updater updater{.endpoint = feed_address(config::build::APP_URL),
                    .current = config.package.version,
                    .pubkey = std::string(config::build::UPDATE_PUBKEY),
                    .platform_keys = build_platform_keys(),
                    .signed_version = config::build::REQUIRE_SIGNED_VERSION
                                          ? minisign::SignedVersion::Required
                                          : minisign::SignedVersion::Optional,
                    .kept_releases = kept_releases_folder(config.identifier)};
    // An empty anchor leaves extra_ca without a value, which is different from a value holding an
    // empty PEM text.
    if (auto anchor = config::test_trust_anchor(); !anchor.empty()) {
        updater.network.extra_ca = std::string(anchor);
    }
    return updater;
}

namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The kept files of a version: "orvane-V.tar.gz" and its signature text
// beside it. A version prints as a semantic version, so its text holds
// only letters, digits, ".", "-" and "+".
KeptRelease kept_files(const std::filesystem::path& folder, const Release& release,
                       const InstallTarget& target) {
    // Only builds paths and touches no file. The lookup and the writing both use it, so they agree
    // on the names: version 1.4.0 gives "orvane-1.4.0.tar.gz" and the same name with ".sig" added.
    const std::string base = "orvane-" + release.version + ".tar.gz";
    return KeptRelease{.version = release.version,
                       .archive = folder / base,
                       .signature = folder / (base + ".sig"),
                       .app_folder = target.folder};
}

// The release kept earlier for this version, when its files are still there
// and verify as a fresh download would.
bool kept_release_holds(const Updater& updater, const Release& release, const KeptRelease& kept) {
    auto archive =
        storage::read_regular_file(AT_FDCWD, kept.archive, updater.network.download.max_body);
    auto signature = storage::read_regular_file(AT_FDCWD, kept.signature, MAX_SIGNATURE_FILE_BYTES);
    // The kept signature must equal the one the feed carries now, so a release published again
    // under the same version with another signature is downloaded afresh.
    if (!archive || !signature || *signature != release.signature) {
        return false;
    }
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size());
    return bool(
        verify_archive(updater.pubkey, *signature, bytes, release.version, updater.signed_version));
}

// Keeps a verified release in the member's private folder, in place of any
// kept before.
Result<KeptRelease> keep_release(const std::filesystem::path& folder, const Release& release,
                                 const InstallTarget& target,
                                 std::span<const std::uint8_t> archive) {
    // An empty folder would turn the file paths into bare names relative to the working directory.
    if (folder.empty()) {
        return fail(ErrorKind::Install,
                    "there is no cache folder to keep the update in: neither XDG_CACHE_HOME nor "
                    "HOME names one");
    }
    auto made = storage::private_folder(folder);
    if (!made) {
        return std::unexpected(made.error());
    }
    std::error_code error;
    // Clears the folder before writing. Failures to list or remove are ignored, and a subfolder
    // that is not empty stays, since remove does not descend into it; leftovers do not stop the
    // new release from being kept.
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
    const KeptRelease kept = kept_files(folder, release, target);
    if (auto written = storage::write_private_file(kept.archive, as_text(archive)); !written) {
        return std::unexpected(written.error());
    }
    // Written after the archive, so a run that stops between the two leaves no signature file and
    // kept_release_holds rejects the pair.
    if (auto written = storage::write_private_file(kept.signature, release.signature); !written) {
        return std::unexpected(written.error());
    }
    return kept;
}

}  // namespace

Result<Outcome> run_update(const shell::App& app, const Updater& updater) {
    // An endpoint that is not https ends the run before anything else, the
    // look at the app folder included.
    if (auto endpoint = feed_url(updater); !endpoint) {
        return std::unexpected(endpoint.error());
    }
    auto target = locate_app(app.config().executable, app.config().identifier);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto found = read_feed(updater);
    if (!found) {
        return std::unexpected(found.error());
    }
    // A release this folder was installed from is never installed again,
    // nor one older than it: a feed may announce a release under a version
    // that its program does not report.
    if (!*found) {
        return NothingNewer{};
    }
    const Release& release = **found;
    auto announced = semver::parse(release.version);
    if (!announced) {
        return std::unexpected(announced.error());
    }
    // Suppose the program reports 1.3.0 but its folder was installed from 1.4.0. A feed announcing
    // 1.4.0 passes the test in read_feed, and without this one the same release would be installed
    // at every check.
    if (target->installed_release && !is_newer(*announced, *target->installed_release)) {
        return NothingNewer{};
    }
    auto form = install_form(*target);
    if (!form) {
        return std::unexpected(form.error());
    }
    // Decided before the download, so no archive is fetched that could not be used. This is an
    // outcome with a reason to show, not an error.
    if (*form == InstallForm::Unwritable) {
        return CannotInstall{
            .version = release.version,
            .reason = target->folder.string() +
                      " is on a read-only file system: updates must come from the system's "
                      "own tools"};
    }
    if (*form == InstallForm::NeedsAdministrator) {
        const KeptRelease kept = kept_files(updater.kept_releases, release, *target);
        // The empty folder is ruled out first, as kept_files would then name files in the working
        // directory. If the kept pair does not hold, the run goes on to a fresh download, which
        // replaces it.
        if (!updater.kept_releases.empty() && kept_release_holds(updater, release, kept)) {
            return AwaitingRights{kept};
        }
    }
    auto archive = download_release(updater, release);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    if (*form == InstallForm::NeedsAdministrator) {
        auto kept = keep_release(updater.kept_releases, release, *target, *archive);
        if (!kept) {
            return std::unexpected(kept.error());
        }
        return AwaitingRights{std::move(*kept)};
    }
    // The archive was verified inside download_release, so no second check is made here.
    if (auto installed = install_archive(*archive, *target, release.version); !installed) {
        return std::unexpected(installed.error());
    }
    return Installed{release.version};
}

}  // namespace orvane::updates
