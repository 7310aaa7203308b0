// The window icon in a larger size than the core's, compiled in for a shell
// run where no icon theme has the app's icon.
#pragma once

#include <string_view>

namespace orvane::embedded {

std::string_view large_window_icon_png();  // icons/128x128.png

}  // namespace orvane::embedded
