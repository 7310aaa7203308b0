// The window-state file: what the window-state service keeps of each window
// between runs, and the text it is kept as.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvane::shell {

// One window as it was saved. A size or position that was not saved, or not
// as a whole number, is -1.
struct SavedWindow {
    int width = -1;  // while neither maximised nor full screen
    int height = -1;
    int x = -1;
    int y = -1;
    bool maximized = false;
    std::optional<bool> decorated;  // none: not saved, left as it is
    bool fullscreen = false;
    bool visible = false;
};

// The saved windows by label.
using SavedWindows = std::map<std::string, SavedWindow, std::less<>>;

std::string window_state_text(const SavedWindows& windows);
// Refuses a file that is not a JSON object of objects.
Result<SavedWindows> parse_window_state(std::string_view text);

}  // namespace orvane::shell
