/*
 * Converts the saved-windows map to indented JSON and back, one object per label. The writer
 * leaves out an unknown decoration state; the reader turns absent or mistyped fields into
 * defaults, yet refuses the whole text if any entry is not an object.
 */
#include "shell/window_state.hpp"

#include "shell/types.hpp"

namespace orvane::shell {

std::string window_state_text(const SavedWindows& windows) {
    // Starting from an object makes an empty map print as {}; a default Json would print null,
    // which the parser refuses.
    Json state = Json::object();
    for (const auto& [label, saved] : windows) {
        Json entry = {{"width", saved.width},
                      {"height", saved.height},
                      {"x", saved.x},
                      {"y", saved.y},
                      {"maximized", saved.maximized},
                      {"fullscreen", saved.fullscreen},
                      {"visible", saved.visible}};
        if (saved.decorated) {
            entry["decorated"] = *saved.decorated;
        }
        state[label] = std::move(entry);
    }
    return state.dump(2);
}

Result<SavedWindows> parse_window_state(std::string_view text) {
    // With exceptions off, broken JSON yields a discarded value, which is not an object and so
    // fails the next check.
    const Json state = Json::parse(text, nullptr, false);
    if (!state.is_object()) {
        return fail(ErrorKind::Invalid, "the saved window state does not parse");
    }
    SavedWindows windows;
    for (const auto& [label, entry] : state.items()) {
        if (!entry.is_object()) {
            return fail(ErrorKind::Invalid, "the saved window state does not parse");
        }
        auto number = [&](const char* key) {
            // The key is tested first because indexing a const Json with a missing key is
            // undefined. 800 is kept; 800.5 and "800" become -1.
            return entry.contains(key) && entry[key].is_number_integer() ? entry[key].get<int>()
                                                                         : -1;
        };
        auto flag = [&](const char* key) {
            return entry.contains(key) && entry[key].is_boolean() && entry[key].get<bool>();
        };
        SavedWindow& saved = windows[label];
        saved.width = number("width");
        saved.height = number("height");
        saved.x = number("x");
        saved.y = number("y");
        saved.maximized = flag("maximized");
        // Not read through flag(), which would turn a missing key into false and lose the "not
        // saved" state.
        if (entry.contains("decorated") && entry["decorated"].is_boolean()) {
            saved.decorated = entry["decorated"].get<bool>();
        }
        saved.fullscreen = flag("fullscreen");
        saved.visible = flag("visible");
    }
    return windows;
}

}  // namespace orvane::shell
