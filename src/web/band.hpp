// The title-bar band script (src/web/band.js), ready to inject into the main
// window's pages.
#pragma once

#include <string>
#include <string_view>

namespace orvane::web {

// The compiled-in band script with its app-origin placeholder replaced by
// `app_origin` (scheme, host and non-default port, no trailing slash). The
// origin lands in the script as a JSON string literal, so no text of it can
// end the literal early.
std::string band_script(std::string_view app_origin);

}  // namespace orvane::web
