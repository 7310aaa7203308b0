/*
 * Builds the configuration from values compiled into the program, checking the version and
 * decoding the icon on the way.
 */
#include "config/config.hpp"

#include "config/build_settings.hpp"
#include "embedded.hpp"

namespace orvane::config {

std::string_view permission_file() {
    return embedded::permission_file();
}

std::string_view test_trust_anchor() {
#ifdef ORVANE_TEST_TRUST_ANCHOR
    return embedded::test_trust_anchor();
#else
    return {};
#endif
}

// The version is checked before the icon, so a build with both broken reports only the version.
// The executable path stays empty here.
Result<Config> materialise() {
    auto version = semver::parse(build::VERSION);
    if (!version) {
        return fail(ErrorKind::Invalid,
                    "the version " + std::string(build::VERSION) +
                        " is not a semantic version: " + version.error().message);
    }
    auto icon = image::decode_png(embedded::window_icon_png());
    if (!icon) {
        return fail(ErrorKind::Invalid, "the window icon does not decode: " + icon.error().message);
    }
    Config config;
    config.product_name = PRODUCT_NAME;
    config.version = version->text();
    config.identifier = build::IDENTIFIER;
    // Holds the parsed version whose text is config.version, so the two agree.
    config.package = Package{
        .name = std::string(PRODUCT_NAME),
        .version = *version,
    };
    config.window_icon = std::move(*icon);
    return config;
}

}  // namespace orvane::config
