// The window-shell interface that every platform backend implements. The
// core talks to a backend only through an App handle (shell/app.hpp), which
// adds what is common to all backends: managed state, the event channel,
// page permissions and the dispatch of page calls.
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

    // ---- threads
    virtual bool is_main_thread() const = 0;
    // Queues work for the main thread; false when the loop is gone.
    virtual bool post(std::function<void()> task) = 0;

    // ---- windows (main thread only)
    // Builds the window and starts loading its first page; the window is
    // shown afterwards, once any saved state has been put back.
    virtual Result<void> create_window(const WindowSettings& settings) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> window_action(std::string_view label, WindowAction action) = 0;
    virtual Result<WindowInfo> window_info(std::string_view label) const = 0;
    // Hands an event to the page listeners of one window's current document.
    virtual void deliver_to_page(std::string_view label, std::string_view event,
                                 const Json& payload) = 0;

    // Every key event of the shell's windows passes through the monitors, in
    // the order added, while the window has the keyboard focus; a window
    // that loses the focus reports that too.
    virtual void add_key_monitor(KeyMonitor monitor) = 0;

    // ---- tray (main thread only)
    virtual Result<void> create_tray(TraySettings settings) = 0;
    virtual Result<void> set_tray_menu(std::string_view id, Menu menu) = 0;

    // ---- services
    // Hands a URL to the system's default application for it, without waiting.
    virtual Result<void> open_url(std::string_view url) = 0;
    virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
    // Shows the file selected in the system's file manager, without waiting.
    virtual Result<void> reveal_file(const std::filesystem::path& path) = 0;
    virtual Result<void> save_window_state() = 0;
    virtual Result<void> restore_window_state(std::string_view label) = 0;

    // ---- process
    // Ends the event loop; the process exits with this code.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the installed program anew.
    virtual void restart() = 0;
};

}  // namespace orvane::shell
