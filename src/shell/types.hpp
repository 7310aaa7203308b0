// Plain records shared by the core and the backends: window and tray
// settings, window, download, key and run events, service setups.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.hpp"
#include "shell/menu.hpp"

namespace orvane::shell {

using Json = nlohmann::json;

// The label of the window that shows the hosted app.
inline constexpr std::string_view MAIN_WINDOW = "main";

// Answers for the web view's navigation and new-window questions.
enum class Decision { Allow, Deny };

using NavigationPolicy = std::function<Decision(const std::string& url)>;
using NewWindowPolicy = std::function<Decision(const std::string& url)>;

// A download of a window's web view, or of a plain window its page opened,
// reported to the window's download hook when it is requested and again
// when it ends.
struct DownloadEvent {
    enum class Kind { Requested, Finished };
    Kind kind = Kind::Requested;
    std::string url;  // the request that started the download, in full
    // Requested: the file name the response or the page suggests.
    std::string suggested_name;
    // Requested: the address of the page that started the download (empty
    // when the web view cannot say), and whether the member's click or key
    // did.
    std::string page;
    bool user_gesture = false;
    // Requested: set by the hook, the file the web view writes the download
    // to. Finished: that file, as the web view layer reports it.
    std::filesystem::path destination;
    // Finished: the web view reported no failure.
    bool succeeded = false;
    // Finished: the response's body as it arrived.
    struct Body {
        std::uint64_t received = 0;        // bytes the web view wrote, decoded
        std::uint64_t content_length = 0;  // as the response announced it; 0: none
        std::string content_encoding;      // the response's Content-Encoding; empty: none
    };
    Body body;
};

// Requested: true lets the download go to the destination the hook set,
// false cancels it. Finished: the answer is ignored.
using DownloadHandler = std::function<bool(DownloadEvent& event)>;

// A load of a window's main frame that ended without the page, as the
// backend reports it.
struct LoadFailure {
    enum class Cause {
        Stopped,      // cancelled, replaced by another navigation, or turned into a download
        Unsupported,  // the engine does not show this address or this kind of content
        Network,      // no response: the name, the connection or the server failed
        Certificate,  // the server's certificate was refused; the connection was never made
    };
    std::string url;
    Cause cause = Cause::Network;
    std::string message;  // the engine's own text
};

// The shell's own page, shown in place of a page that failed to load, and
// when the window loads that page again.
struct StandInPage {
    std::string html;
    std::chrono::milliseconds retry_after{0};
};

// What a window does about the loads of its main frame that fail: the page
// it shows in place of the failed one, and when it loads that page again.
// The backend reports what happens, with the time on the steady clock, and
// keeps the one timer; the handler decides. Main thread only.
class LoadFailureHandler {
public:
    using Time = std::chrono::steady_clock::time_point;

    virtual ~LoadFailureHandler() = default;
    // No value: the window shows whatever its engine shows for the failure,
    // and a page waiting to be loaded again goes on waiting.
    virtual std::optional<StandInPage> load_failed(const LoadFailure& failure, Time now) = 0;
    // The wait is over: the window loads the failed page again.
    virtual void reloading(Time now) = 0;
    // The network monitor reported a change: the wait from now before the
    // failed page is loaded again (zero: at once); no value: the timer stays
    // as it is.
    virtual std::optional<std::chrono::milliseconds> network_changed(bool available, Time now) = 0;
    // A document other than the stand-in page was committed: no page waits
    // to be loaded again.
    virtual void page_committed() = 0;
};

struct Point {
    double x = 0;
    double y = 0;
};

struct Size {
    double width = 0;
    double height = 0;
};

// A window and its web view. Drops on the view always reach the page as web
// drag-and-drop events: the shell takes none for itself.
struct WindowSettings {
    std::string label;
    std::string title;
    std::string url;  // the first page
    Size inner_size;
    Size min_inner_size;
    bool resizable = true;
    bool centred = true;
    // No drawn title bar, so no title text either: the web view covers the
    // whole window and the window buttons sit over the page's band.
    bool full_size_content = false;
    double band_height = 0;  // the title band the page draws; the buttons are centred on it
    // Where macOS puts its window buttons; GTK places them as the desktop's button layout says.
    Point traffic_light_inset;
    std::vector<std::string> init_scripts;  // main frame, document start, in order
    NavigationPolicy navigation_policy;
    NewWindowPolicy new_window_policy;
    DownloadHandler download_handler;  // none: the window takes no downloads
    // None: the window never stands in for a page that failed to load.
    std::shared_ptr<LoadFailureHandler> load_failure_handler;
};

// What a window reports about itself.
struct WindowInfo {
    std::string title;
    Size inner_size;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool fullscreen = false;
    bool decorated = true;
    bool resizable = true;
};

enum class WindowAction { Show, Hide, Unminimize, Focus, StartDragging, ToggleMaximize };

// An event of a shell window, handed to the close handler.
struct WindowEvent {
    enum class Kind { CloseRequested };
    Kind kind;
    bool close_prevented = false;  // set by the handler to keep the window
    void prevent_close() { close_prevented = true; }
};

// A key event of the application's windows as a key monitor sees it, in the
// platform's own numbering: on macOS its virtual key codes and modifier
// flags; on Linux the hardware key code (evdev's code plus 8, on X11 and
// Wayland alike) and the key's symbol (an X keysym, as the keyboard layout
// gives it).
struct KeyEvent {
    enum class Type {
        KeyDown,  // auto-repeats included
        KeyUp,
        FlagsChanged,  // macOS: a modifier key went down or up
        // Linux: the window lost the keyboard focus; the keys pressed and
        // released until it has the focus again are not seen.
        FocusLost,
    };
    Type type = Type::KeyDown;
    std::uint16_t key_code = 0;
    std::uint64_t modifier_flags = 0;  // macOS
    std::uint32_t key_symbol = 0;      // Linux
    bool is_modifier = false;          // Linux: Shift, Control, Alt, a lock key…

    bool operator==(const KeyEvent&) const = default;
};

// Sees each key event of the application before its windows do, and returns
// the event that they then receive.
using KeyMonitor = std::function<KeyEvent(const KeyEvent& event)>;

// An event of the event loop, handed to the run handler.
enum class RunEvent { Ready, Reopen, Exit };

// The window-state service remembers these aspects of a window.
struct WindowStateFlags {
    bool size = false;
    bool position = false;
    bool maximized = false;
    bool decorations = false;
    bool fullscreen = false;
    bool visible = false;
};

enum class ServiceKind { DeepLink, Notification, WindowState, Updater, Opener };

// A service of the shell as the program registers it, with the settings
// it passes (everything else stays at the service's defaults).
struct ServiceSetup {
    ServiceKind kind = ServiceKind::DeepLink;
    WindowStateFlags window_state;    // WindowState only
    bool open_links_on_click = true;  // Opener only: the page-side link interception
};

std::string_view name(ServiceKind kind);

struct TraySettings {
    std::string id;
    image::Rgba icon;
    // Only the icon's shape counts: the tray gives it the colour of its
    // panel's text or, where panels show icons as they are, the backend
    // draws it with image::light_outlined.
    bool icon_is_template = false;
    std::string tooltip;
    Menu menu;
    std::function<void(const std::string& item_id)> on_menu_event;
};

}  // namespace orvane::shell
