/*
 * Carries window state through four steps: a live window becomes a record, records become JSON
 * text, the text is read back into records, and a record becomes the changes a restore asks for.
 * The steps share no state and touch no file. They agree on -1 for a number that is missing and on
 * an empty optional for unknown decorations, so a gap survives the round trip.
 */
#include "shell/window_state.hpp"

#include <cmath>

namespace orvane::shell {

SavedWindow saved_window(const WindowInfo& info, Size normal_size, std::optional<Point> position) {
    // Rounds to nearest, halves away from zero: 799.6 becomes 800, where a plain cast would give
    // 799.
    auto whole = [](double value) { return static_cast<int>(std::lround(value)); };
    return {.width = whole(normal_size.width),
            .height = whole(normal_size.height),
            .x = position ? whole(position->x) : -1,
            .y = position ? whole(position->y) : -1,
            .maximized = info.maximized,
            .decorated = info.decorated,
            .fullscreen = info.fullscreen,
            .visible = info.visible};
}

WindowRestore window_restore(const SavedWindow& saved, const WindowStateFlags& remembered,
                             bool places_windows) {
    WindowRestore restore;
    if (remembered.size && saved.width > 0 && saved.height > 0) {
        restore.inner_size =
            Size{static_cast<double>(saved.width), static_cast<double>(saved.height)};
    }
    // Both coordinates must be 0 or more: with x = 40 and y = -1 no position is restored at all.
    if (remembered.position && places_windows && saved.x >= 0 && saved.y >= 0) {
        restore.position = Point{static_cast<double>(saved.x), static_cast<double>(saved.y)};
    }
    restore.maximize = remembered.maximized && saved.maximized;
    if (remembered.decorations) {
        restore.decorated = saved.decorated;
    }
    restore.fullscreen = remembered.fullscreen && saved.fullscreen;
    restore.hide = remembered.visible && !saved.visible;
    return restore;
}

std::string window_state_text(const SavedWindows& windows) {
    Json state = Json::object();
    for (const auto& [label, saved] : windows) {
        Json entry = {{"width", saved.width},
                      {"height", saved.height},
                      {"x", saved.x},
                      {"y", saved.y},
                      {"maximized", saved.maximized},
                      {"fullscreen", saved.fullscreen},
                      {"visible", saved.visible}};
        // Left out when unknown, so that parsing leaves the optional empty again instead of
        // reading a false.
        if (saved.decorated) {
            entry["decorated"] = *saved.decorated;
        }
        state[label] = std::move(entry);
    }
    return state.dump(2);
}

Result<SavedWindows> parse_window_state(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which is no object and so fails
    // the same check as a bare array or number.
    const Json state = Json::parse(text, nullptr, false);
    if (!state.is_object()) {
        return fail(ErrorKind::Invalid, "the saved window state does not parse");
    }
    SavedWindows windows;
    for (const auto& [label, entry] : state.items()) {
        if (!entry.is_object()) {
            return fail(ErrorKind::Invalid, "the saved window state does not parse");
        }
        // The contains test must come first, since indexing a const object with a missing key is
        // undefined. Only integers count: 800.0 is stored as a float and gives -1.
        auto number = [&](const char* key) {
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
        if (entry.contains("decorated") && entry["decorated"].is_boolean()) {
            saved.decorated = entry["decorated"].get<bool>();
        }
        saved.fullscreen = flag("fullscreen");
        saved.visible = flag("visible");
    }
    return windows;
}

}  // namespace orvane::shell
