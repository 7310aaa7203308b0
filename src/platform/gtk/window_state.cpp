// The window-state file: the geometry and state of each shell window, saved
// at exit and put back when the window is made again.
#include "shell/window_state.hpp"

#include "platform/gtk/backend.hpp"
#include "storage/private_files.hpp"

namespace orvane::gtk {
// Empty without a data folder: saving then fails with an error, while restoring counts it as
// nothing saved.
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
    // Starts empty and is filled from windows_, so a window no longer there is not carried over
    // from an earlier save.
    shell::SavedWindows saved;
    for (const auto& [label, w] : windows_) {
        std::optional<shell::Point> position;
        if (w->position) {
            position = shell::Point{static_cast<double>(w->position->x),
                                    static_cast<double>(w->position->y)};
        }
        const shell::Size normal_size{static_cast<double>(w->normal_width),
                                      static_cast<double>(w->normal_height)};
        // A window whose info cannot be had is left out, and the others are still saved.
        if (auto info = do_window_info(label)) {
            saved[label] = shell::saved_window(*info, normal_size, position);
        }
    }
    const auto path = state_file();
    if (!path) {
        return fail(ErrorKind::Unsupported, "the data folder was refused at start");
    }
    return storage::write_private_file(*path, shell::window_state_text(saved));
}

// The window must already exist, as it is looked up by label. A file that cannot be read and a
// window without an entry both count as success and change nothing; text that does not parse is an
// error.
Result<void> Backend::do_restore_window_state(std::string_view label) {
    WebWindow* w = find(label);
    if (!w) {
        return fail(ErrorKind::NotFound, "no window with the label \"" + std::string(label) + "\"");
    }
    auto registered = window_state_flags();
    if (!registered) {
        return fail(ErrorKind::Unsupported, "the window-state service is not registered");
    }
    const auto path = state_file();
    auto text = path ? storage::read_file(*path) : fail(ErrorKind::NotFound, "no data folder");
    if (!text) {
        return {};  // nothing saved yet, or nowhere to keep it
    }
    auto windows = shell::parse_window_state(*text);
    if (!windows) {
        return std::unexpected(windows.error());
    }
    auto saved = windows->find(label);
    if (saved == windows->end()) {
        return {};  // nothing saved of this window
    }
    // Wayland gives an ordinary client no way to place its own windows, so there the call is told
    // that windows are not placed.
    const shell::WindowRestore restore =
        shell::window_restore(saved->second, *registered, /*places_windows=*/!on_wayland());
    if (restore.inner_size) {
        // The restored size is recorded as well, because the next save takes the normal size from
        // these fields.
        w->normal_width = static_cast<gint>(restore.inner_size->width);
        w->normal_height = static_cast<gint>(restore.inner_size->height);
        gtk_window_resize(w->window, w->normal_width, w->normal_height);
    }
    if (restore.position) {
        w->position = GdkPoint{static_cast<gint>(restore.position->x),
                               static_cast<gint>(restore.position->y)};
        // Drops a placement rule such as centring, so that the move below decides where the window
        // goes.
        gtk_window_set_position(w->window, GTK_WIN_POS_NONE);
        gtk_window_move(w->window, w->position->x, w->position->y);
    }
    // Comes after the resize, so that leaving the maximised state has the restored size to go back
    // to.
    if (restore.maximize) {
        gtk_window_maximize(w->window);
    }
    if (restore.decorated) {
        gtk_window_set_decorated(w->window, *restore.decorated);
    }
    if (restore.fullscreen) {
        gtk_window_fullscreen(w->window);
    }
    if (restore.hide) {
        gtk_widget_hide(GTK_WIDGET(w->window));
    }
    return {};
}

// Empty when the app is gone as well as when no such service is registered; the first match wins.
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
