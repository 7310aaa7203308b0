// The window-state file: what the window-state service keeps of each window
// between runs, the text it is kept as, and the rule by which every backend
// saves a window and puts it back.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/types.hpp"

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

// What is saved of a window: its state as it reports it (a minimised window
// is still shown), its size while neither maximised nor full screen, and
// its position, none when it is not known.
SavedWindow saved_window(const WindowInfo& info, Size normal_size, std::optional<Point> position);

// What restoring puts back into a window.
struct WindowRestore {
    std::optional<Size> inner_size;  // while neither maximised nor full screen
    std::optional<Point> position;
    bool maximize = false;
    std::optional<bool> decorated;
    bool fullscreen = false;
    bool hide = false;
};

// An aspect goes back only when the service remembers it and it was saved;
// the rest of the window stays as it is, so that a restore the page asks
// for while the window is open takes away nothing the member chose since.
// A position is asked for only where the backend places its windows:
// under Wayland the compositor does.
WindowRestore window_restore(const SavedWindow& saved, const WindowStateFlags& remembered,
                             bool places_windows);

std::string window_state_text(const SavedWindows& windows);
// Refuses a file that is not a JSON object of objects.
Result<SavedWindows> parse_window_state(std::string_view text);

}  // namespace orvane::shell
