// Line-oriented text: key and signature files, user-dirs.dirs.
#pragma once

#include <string_view>
#include <vector>

namespace orvane::text {

// The lines of a text, split at each line feed, each without a carriage
// return at its end. A final line feed ends the last line: it does not start
// an empty one. The views point into `text`.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace orvane::text
