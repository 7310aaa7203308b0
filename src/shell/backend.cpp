/*
 * Puts one main-thread check in front of the backend's private virtual functions. Each public call
 * runs the check, then passes its arguments on and returns the backend's result or error
 * unchanged. With NDEBUG defined the check is empty, so a call from another thread reaches the
 * backend unnoticed; such callers have to go through post.
 */
#include "shell/backend.hpp"

#include <cstdlib>
#include <string>

#include "diagnostics/diagnostics.hpp"

namespace orvane::shell {

// Const, so that the queries has_window and window_info can run it too.
void Backend::require_main_thread(const char* caller) const {
#ifndef NDEBUG
    if (!is_main_thread()) {
        diagnostics::log_line(std::string(caller) + " was called off the main thread");
        // Stops rather than returning an error, because entry points such as has_window and exit
        // have no way to report one. The log line comes first, since nothing after abort runs.
        std::abort();
    }
#else
    (void)caller;
#endif
}

Result<void> Backend::create_window(const WindowSettings& settings) {
    require_main_thread("Backend::create_window");
    return do_create_window(settings);
}

bool Backend::has_window(std::string_view label) const {
    require_main_thread("Backend::has_window");
    return do_has_window(label);
}

Result<void> Backend::window_action(std::string_view label, WindowAction action) {
    require_main_thread("Backend::window_action");
    return do_window_action(label, action);
}

Result<WindowInfo> Backend::window_info(std::string_view label) const {
    require_main_thread("Backend::window_info");
    return do_window_info(label);
}

// Returns nothing, so the caller cannot learn here whether a page received the event.
void Backend::deliver_to_page(std::string_view label, std::string_view event, const Json& payload) {
    require_main_thread("Backend::deliver_to_page");
    do_deliver_to_page(label, event, payload);
}

void Backend::add_key_monitor(KeyMonitor monitor) {
    require_main_thread("Backend::add_key_monitor");
    do_add_key_monitor(std::move(monitor));
}

Result<void> Backend::create_tray(TraySettings settings) {
    require_main_thread("Backend::create_tray");
    return do_create_tray(std::move(settings));
}

// The menu is moved into the backend, but the id is only a view: a backend that keeps it must copy
// it.
Result<void> Backend::set_tray_menu(std::string_view id, Menu menu) {
    require_main_thread("Backend::set_tray_menu");
    return do_set_tray_menu(id, std::move(menu));
}

Result<void> Backend::open_url(std::string_view url) {
    require_main_thread("Backend::open_url");
    return do_open_url(url);
}

Result<void> Backend::notify(std::string_view title, std::string_view body) {
    require_main_thread("Backend::notify");
    return do_notify(title, body);
}

Result<void> Backend::reveal_file(const std::filesystem::path& path) {
    require_main_thread("Backend::reveal_file");
    return do_reveal_file(path);
}

Result<void> Backend::save_window_state() {
    require_main_thread("Backend::save_window_state");
    return do_save_window_state();
}

Result<void> Backend::restore_window_state(std::string_view label) {
    require_main_thread("Backend::restore_window_state");
    return do_restore_window_state(label);
}

void Backend::exit(int code) {
    require_main_thread("Backend::exit");
    do_exit(code);
}

// A failure to restart has no path back to the caller.
void Backend::restart() {
    require_main_thread("Backend::restart");
    do_restart();
}

}  // namespace orvane::shell
