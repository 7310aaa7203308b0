/*
 * Takes a desktop update from the release feed to the installed archive. build_settings gathers
 * the build's values, and install_update passes them through url::parse, create_updater,
 * locate_app, check, download and install, stopping at the first step that fails and handing its
 * error up unchanged. The result is an error, no value when nothing newer is offered, or the
 * version just installed. download returns bytes only after verify_archive has accepted them, so
 * install never receives an archive that failed its signature check. The calling thread waits
 * through the whole sequence, and the administrator step is wrapped to run on the main thread.
 */
#include "updates/updater.hpp"

#include <future>
#include <memory>

#include "config/build_settings.hpp"
#include "config/config.hpp"
#include "updates/administrator.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"

namespace orvane::updates {
namespace {

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

}  // namespace

Result<Updater> create_updater(const url::Url& endpoint, semver::Version current,
                               std::string pubkey, std::vector<std::string> platform_keys,
                               Network network) {
    if (endpoint.scheme != "https") {
        return fail(ErrorKind::Feed,
                    "The configured updater endpoint must use a secure protocol like `https`.");
    }
    return Updater{
        .endpoint = endpoint,
        .current = std::move(current),
        .pubkey = std::move(pubkey),
        .platform_keys = std::move(platform_keys),
        .network = std::move(network),
    };
}

Result<std::optional<Release>> check(const Updater& updater) {
    auto response = http::get(
        {
            .url = updater.endpoint.text(),
            .accept = std::string(FEED_ACCEPT),
            .limits = updater.network.feed,
            .extra_ca = updater.network.extra_ca,
        },
        ErrorKind::Feed);
    if (!response) {
        return std::unexpected(response.error());
    }
    // 204 also lies within 200 to 299, so it has to be picked out before is_success; otherwise its
    // body would go to the manifest parser instead of meaning "nothing newer".
    if (response->status == 204) {
        return std::nullopt;
    }
    if (!is_success(response->status)) {
        return fail(ErrorKind::Feed, "Could not fetch a valid release JSON from the remote");
    }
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
    return Release{
        .version = manifest->version.text(),
        .url = std::move(entry->url),
        .signature = std::move(entry->signature),
        .notes = manifest->notes,
        .pub_date = manifest->pub_date,
        .raw = std::move(manifest->raw),
    };
}

Result<std::vector<std::uint8_t>> download(const Updater& updater, const Release& release) {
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
    if (!is_success(response->status)) {
        return fail(ErrorKind::Download,
                    "Download request failed with status: " + http::status_text(response->status));
    }
    // The version passed on is the one the feed announced, so a signature whose trusted comment
    // names another release is refused even though it was made with the right key.
    if (auto verified = verify_archive(updater.pubkey, release.signature, response->body,
                                       release.version, updater.signed_version);
        !verified) {
        return std::unexpected(verified.error());
    }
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
    if (auto valid = minisign::verify(*key, *signature, archive); !valid) {
        return valid;
    }
    // Comes after verify because the global signature is what covers the trusted comment; before
    // that check its "version:" field proves nothing. Without an announced version the field is
    // not looked at, whatever the rule says.
    if (announced_version) {
        return minisign::check_signed_version(signature->trusted_comment, *announced_version, rule);
    }
    return {};
}

// Plain joining: the seam has a single slash only when app_url does not end with one.
std::string feed_address(std::string_view app_url) {
    return std::string(app_url) + std::string(FEED_PATH);
}

AdministratorStep administrator_step_on_main_thread(const shell::App& app, AdministratorStep step) {
    return [app, step = std::move(step)](const std::string& command) -> Result<void> {
        std::promise<Result<void>> promise;
        // The future must be taken before the promise is moved into the task. The task borrows
        // step and command by reference, which holds because this call does not return until the
        // task has run or been destroyed. Called on the main thread, the wait could block the very
        // loop that should run the task.
        auto done = promise.get_future();
        // Only the task holds the promise: a task dropped unrun breaks it,
        // and the wait below ends.
        app.run_on_main_thread(
            [outcome = std::make_shared<std::promise<Result<void>>>(std::move(promise)), &step,
             &command] { outcome->set_value(step(command)); });
        try {
            return done.get();
        } catch (const std::future_error&) {
            return fail(ErrorKind::Install, "The main thread did not run the step");
        }
    };
}

Settings build_settings(const config::Config& config) {
    Settings settings{.endpoint = feed_address(config::build::APP_URL),
                      .current = config.package.version,
                      .pubkey = std::string(config::build::UPDATE_PUBKEY),
                      .platform_keys = build_platform_keys(),
                      .network = {},
                      .signed_version = config::build::REQUIRE_SIGNED_VERSION
                                            ? minisign::SignedVersion::Required
                                            : minisign::SignedVersion::Optional};
    // extra_ca stays without a value unless the build supplies an anchor.
    if (auto anchor = config::test_trust_anchor(); !anchor.empty()) {
        settings.network.extra_ca = std::string(anchor);
    }
    return settings;
}

Result<std::optional<std::string>> install_update(const shell::App& app, Settings settings) {
    auto endpoint = url::parse(settings.endpoint);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    auto updater =
        create_updater(*endpoint, std::move(settings.current), std::move(settings.pubkey),
                       std::move(settings.platform_keys), std::move(settings.network));
    if (!updater) {
        return std::unexpected(updater.error());
    }
    // create_updater leaves the rule at Optional, so without this line a build that requires
    // signed versions would accept a signature that names none.
    updater->signed_version = settings.signed_version;
    // Located before the feed is asked, so an app that cannot be found fails without any request
    // being sent.
    auto target = locate_app(app.config().executable, app.config().identifier);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto release = check(*updater);
    if (!release) {
        return std::unexpected(release.error());
    }
    // The outer result held no error; this tests the optional inside it, where no value is the
    // ordinary "nothing newer" outcome.
    if (!*release) {
        return std::nullopt;
    }
    auto archive = download(*updater, **release);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    if (auto installed = install(*archive, *target, administrator_step_on_main_thread(app));
        !installed) {
        return std::unexpected(installed.error());
    }
    return std::move((*release)->version);
}

Result<std::optional<std::string>> install_update(const shell::App& app) {
    return install_update(app, build_settings(app.config()));
}

}  // namespace orvane::updates
