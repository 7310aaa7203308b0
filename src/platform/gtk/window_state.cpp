// The window-state file: the geometry and state of each shell window, saved
// at exit and put back when the window is made again.
#include "shell/window_state.hpp"

#include "platform/gtk/backend.hpp"
#include "storage/private_files.hpp"

namespace orvane::gtk {
std::optional<std::filesystem::path> Backend::state_file() const {
    if (!folders_.data) {
        return std::nullopt;
    }
    return *folders_.data / "window-state.json";
}

Result<void> Backend::do_save_window_state() {
    if (!window_state_flags()) {
        return fail(ErrorKind::Unsupported, "the window-state service is not registered");
    }
    shell::SavedWindows saved;
    for (const auto& [label, w] : windows_) {
        saved[label] = {.width = w->normal_width,
                        .height = w->normal_height,
                        .x = w->position ? w->position->x : -1,
                        .y = w->position ? w->position->y : -1,
                        .maximized = gtk_window_is_maximized(w->window) != 0,
                        .decorated = gtk_window_get_decorated(w->window) != 0,
                        .fullscreen = w->fullscreen,
                        .visible = gtk_widget_get_visible(GTK_WIDGET(w->window)) != 0};
    }
    const auto path = state_file();
    if (!path) {
        return fail(ErrorKind::Unsupported, "the data folder was refused at start");
    }
    return storage::write_private_file(*path, shell::window_state_text(saved));
}

Result<void> Backend::do_restore_window_state(std::string_view label) {
    WebWindow* w = find(label);
    if (!w) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    auto registered = window_state_flags();
    if (!registered) {
        return fail(ErrorKind::Unsupported, "the window-state service is not registered");
    }
    const shell::WindowStateFlags& flags = *registered;
    const auto path = state_file();
    auto text = path ? storage::read_file(*path) : fail(ErrorKind::NotFound, "no data folder");
    if (!text) {
        return {};  // nothing saved yet, or nowhere to keep it
    }
    auto windows = shell::parse_window_state(*text);
    auto entry = windows ? windows->find(label) : shell::SavedWindows::const_iterator{};
    if (!windows || entry == windows->end()) {
        return fail(ErrorKind::Invalid, "the saved window state does not parse");
    }
    const shell::SavedWindow& saved = entry->second;
    if (flags.size && saved.width > 0 && saved.height > 0) {
        gtk_window_resize(w->window, saved.width, saved.height);
        w->normal_width = saved.width;
        w->normal_height = saved.height;
    }
    // Under Wayland the compositor places the window: a position saved in
    // an X11 session is not asked for.
    if (flags.position && saved.x >= 0 && saved.y >= 0 && !on_wayland()) {
        gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
        gtk_window_move(w->window, saved.x, saved.y);
        w->position = GdkPoint{saved.x, saved.y};
    }
    if (flags.maximized && saved.maximized) {
        gtk_window_maximize(w->window);
    }
    if (flags.decorations && saved.decorated) {
        gtk_window_set_decorated(w->window, *saved.decorated);
    }
    if (flags.fullscreen && saved.fullscreen) {
        gtk_window_fullscreen(w->window);
    }
    if (flags.visible && !saved.visible) {
        gtk_widget_hide(GTK_WIDGET(w->window));
    }
    return {};
}

std::optional<shell::WindowStateFlags> Backend::window_state_flags() const {
    if (auto app = app_.lock()) {
        for (const auto& service : app->services()) {
            if (service.kind == shell::ServiceKind::WindowState) {
                return service.window_state;
            }
        }
    }
    return std::nullopt;
}

}  // namespace orvane::gtk
