// The title-bar band script (src/web/band.js), ready to inject into the main
// window's pages.
#pragma once

#include <string>
#include <string_view>

namespace orvane::web {

// Whose keys and labels the band uses: Cmd chords on macOS, Ctrl, Alt and
// function keys elsewhere.
enum class KeyPlatform { MacOS, Linux };

// For the planned macOS backend, whose chords the band already answers.
#ifdef __APPLE__
inline constexpr KeyPlatform THIS_PLATFORM = KeyPlatform::MacOS;
#else
inline constexpr KeyPlatform THIS_PLATFORM = KeyPlatform::Linux;
#endif

// The compiled-in band script with its placeholders replaced: the app origin
// (scheme, host and non-default port, no trailing slash) and the platform
// whose keys it answers. Both land in the script as JSON string literals, so
// no text of the origin can end its literal early.
std::string band_script(std::string_view app_origin, KeyPlatform platform = THIS_PLATFORM);

}  // namespace orvane::web
