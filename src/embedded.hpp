// Files compiled into the program at build time (see cmake/Embed.cmake).
#pragma once

#include <string_view>

namespace orvane::embedded {

std::string_view permission_file();   // src/config/permissions.json
std::string_view window_icon_png();   // icons/32x32.png

}  // namespace orvane::embedded
