// The build configuration: the app's identity and its window icon, all
// compiled in. Nothing is read from disk or the environment at run time.
// The services' settings are constants where they are used: the URL scheme
// below and the update key in build_settings.hpp. The PNG files of icons/
// are embedded or installed by the build; Linux has no use for the .icns and
// .ico files beside them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "image/image.hpp"
#include "result.hpp"
#include "semver/semver.hpp"

namespace orvane::config {

inline constexpr std::string_view PRODUCT_NAME = "Orvane";
inline constexpr std::string_view DEEP_LINK_SCHEME = "orvane";

struct Package {
    std::string name;
    semver::Version version;
};

struct Config {
    std::string product_name;
    std::string version;  // the running version as text
    std::string identifier;
    Package package;
    image::Rgba window_icon;  // icons/32x32.png, decoded
    // The program's own file as the platform found it when the process
    // started, before an update could move its folder away; empty where it
    // is not known (the headless backend), and then nothing is installed.
    std::filesystem::path executable;
};

// Builds the configuration from the compiled-in settings. Fails only on a
// defect of the build itself (an unparsable version, a broken icon).
Result<Config> materialise();

// The embedded permission file, as text.
std::string_view permission_file();

// The one extra certificate a test or demo build trusts (PEM), or empty.
std::string_view test_trust_anchor();

}  // namespace orvane::config
