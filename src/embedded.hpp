// Files compiled into the program at build time (see cmake/Embed.cmake).
#pragma once

#include <string_view>

namespace orvane::embedded {

std::string_view permission_file();    // src/config/permissions.json
std::string_view window_icon_png();    // icons/32x32.png
std::string_view test_trust_anchor();  // ORVANE_TEST_TRUST_ANCHOR, in test and demo builds only
std::string_view band_script();        // src/web/band.js
std::string_view tray_icon_png();      // src/tray/icon.png
std::string_view offline_page_html();  // src/web/offline.html

}  // namespace orvane::embedded
