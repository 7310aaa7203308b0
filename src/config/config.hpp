// The build configuration: identity, icons, service settings and the
// permission file, all compiled in. Nothing is read from disk or the
// environment at run time.
#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "image/image.hpp"
#include "result.hpp"
#include "semver/semver.hpp"

namespace orvane::config {

inline constexpr std::string_view PRODUCT_NAME = "Orvane";
inline constexpr std::string_view DEEP_LINK_SCHEME = "orvane";

// Relative to the project root, in the order the bundle lists them.
inline constexpr std::array<std::string_view, 5> ICON_FILES = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

struct Package {
    std::string name;
    semver::Version version;
};

struct Config {
    std::string product_name;
    std::string version;  // the running version as text
    std::string identifier;
    Package package;
    std::array<std::string_view, 5> icons = ICON_FILES;
    image::Rgba window_icon;  // the first icon, decoded
    // Service name -> settings: "deep-link" (desktop URL schemes) and
    // "updater" (the update public key).
    nlohmann::json services;
    std::string_view permission_file;  // the embedded JSON text
    bool page_api = true;              // pages see the shell's page-side API object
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
