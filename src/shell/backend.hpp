// The window-shell interface that every platform backend implements. The
// core talks to a backend only through an App handle (shell/app.hpp), which
// adds what is common to all backends: managed state, the event channel,
// page permissions and the dispatch of page calls.
//
// The entry points are not virtual: each one checks that it runs on the
// main thread, then calls the backend's own implementation (the private
// do_… functions a backend overrides). A backend cannot skip the check,
// and the headless one stops a wrong-thread call as the real one does.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/types.hpp"

namespace orvane::shell {

class Backend {
public:
    virtual ~Backend() = default;

    // ---- threads (safe from any thread)
    virtual bool is_main_thread() const = 0;
    // Queues work for the main thread; false when the loop is gone.
    virtual bool post(std::function<void()> task) = 0;
    // The windows, views and menus belong to the main thread. Debug builds
    // stop at a call from anywhere else and name it, so that the fault
    // shows where it is made rather than as a toolkit crash later.
    void require_main_thread(const char* caller) const;

    // ---- windows (main thread only)
    // Builds the window and starts loading its first page; the window is
    // shown afterwards, once any saved state has been put back.
    Result<void> create_window(const WindowSettings& settings);
    bool has_window(std::string_view label) const;
    Result<void> window_action(std::string_view label, WindowAction action);
    Result<WindowInfo> window_info(std::string_view label) const;
    // Hands an event to the page listeners of one window's current document.
    void deliver_to_page(std::string_view label, std::string_view event, const Json& payload);

    // Every key event of the shell's windows passes through the monitors, in
    // the order added, while the window has the keyboard focus; a window
    // that loses the focus reports that too.
    void add_key_monitor(KeyMonitor monitor);

    // ---- tray (main thread only)
    Result<void> create_tray(TraySettings settings);
    Result<void> set_tray_menu(std::string_view id, Menu menu);

    // ---- services (main thread only)
    // Hands a URL to the system's default application for it, without waiting.
    Result<void> open_url(std::string_view url);
    Result<void> notify(std::string_view title, std::string_view body);
    // Shows the file selected in the system's file manager, without waiting.
    Result<void> reveal_file(const std::filesystem::path& path);
    Result<void> save_window_state();
    // Puts back what was saved of the window, by the rule of
    // shell/window_state.hpp; nothing saved for it is no failure.
    Result<void> restore_window_state(std::string_view label);

    // ---- process (main thread only)
    // Ends the event loop; the process exits with this code.
    void exit(int code);
    // Ends the event loop and starts the installed program anew.
    void restart();

private:
    virtual Result<void> do_create_window(const WindowSettings& settings) = 0;
    virtual bool do_has_window(std::string_view label) const = 0;
    virtual Result<void> do_window_action(std::string_view label, WindowAction action) = 0;
    virtual Result<WindowInfo> do_window_info(std::string_view label) const = 0;
    virtual void do_deliver_to_page(std::string_view label, std::string_view event,
                                    const Json& payload) = 0;
    virtual void do_add_key_monitor(KeyMonitor monitor) = 0;
    virtual Result<void> do_create_tray(TraySettings settings) = 0;
    virtual Result<void> do_set_tray_menu(std::string_view id, Menu menu) = 0;
    virtual Result<void> do_open_url(std::string_view url) = 0;
    virtual Result<void> do_notify(std::string_view title, std::string_view body) = 0;
    virtual Result<void> do_reveal_file(const std::filesystem::path& path) = 0;
    virtual Result<void> do_save_window_state() = 0;
    virtual Result<void> do_restore_window_state(std::string_view label) = 0;
    virtual void do_exit(int code) = 0;
    virtual void do_restart() = 0;
};

}  // namespace orvane::shell
