// The window icon in larger sizes than the core's, compiled in for a shell
// run where no icon theme has the app's icon: the sizes the icon theme has,
// up to 256 pixels, which a desktop at twice the usual scale draws where it
// would draw 128 at the usual one.
#pragma once

#include <string_view>

namespace orvane::embedded {

std::string_view large_window_icon_png();   // icons/128x128.png
std::string_view larger_window_icon_png();  // icons/128x128@2x.png, 256 pixels

}  // namespace orvane::embedded
