// The Linux backend: GTK 3, WebKitGTK (4.1 API), AppIndicator and GIO.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/image.hpp"
#include "platform/gtk/gobject.hpp"
#include "platform/gtk/window_buttons.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/page_messages.hpp"
#include "shell/platform.hpp"

namespace orvane::gtk {

// The last real button press on a web view: a window drag started from the
// page needs it, while the button is still down.
struct ButtonPress {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
    bool released = false;
};

// A navigation a view started, as the engine's navigation decision tells
// it: a download is the end of one, found again by its URL.
struct NavigationStart {
    std::string uri;
    std::string page;           // the document it started from
    bool user_gesture = false;  // the member's click or key started it
};

// The latest navigations of one view. A download starts right after its
// navigation was decided, so a few are enough: one whose navigation was
// forgotten counts as started without a click.
class RecentNavigations {
public:
    void add(NavigationStart start);
    // The latest navigation to the URI; none when it was not seen.
    std::optional<NavigationStart> find(std::string_view uri) const;

private:
    static constexpr std::size_t KEPT = 32;
    std::deque<NavigationStart> starts_;
};

// A shell window: the GTK window, the overlay with the window buttons and
// the web view filling it. Its signal handlers take it as their data, so
// destroying it disconnects them before the widgets go.
struct WebWindow {
    WebWindow() = default;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;
    ~WebWindow();

    class Backend* backend = nullptr;
    shell::WindowSettings settings;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Over a page that covers the whole window; none otherwise.
    std::unique_ptr<WindowButtons> buttons;
    // The document committed in the main frame. Its token names it to its
    // forwarder, so that a message still in flight from the previous
    // document is never taken for one of the new document.
    shell::Document document;
    ButtonPress last_press;
    RecentNavigations navigations;
    bool minimized = false;
    bool fullscreen = false;
    // What the last zoom toggle asked for, until the window manager has
    // answered it or the wait for its answer is over (the timer, 0: none).
    std::optional<bool> maximize_requested;
    guint maximize_timer = 0;
    // Geometry while neither maximised nor full screen: what is saved and
    // what a re-show puts back. The position is unknown until the window
    // is placed, and always under Wayland.
    gint normal_width = 0;
    gint normal_height = 0;
    std::optional<GdkPoint> position;
    // A page that failed to load and is shown as the window's stand-in page
    // (see offline.cpp) until it loads: its URL, and the timer of its next
    // load (0: none waiting).
    struct Retry {
        std::string url;
        guint timer = 0;
    };
    std::optional<Retry> retry;
    // The URL the stand-in page was last asked for, until the next commit.
    std::optional<std::string> stand_in_requested;
    GNetworkMonitor* network = nullptr;  // the default monitor, when connected
};

// A plain window's view (see Backend::open_plain_window), kept on the view:
// the shell window whose page opened it, whose download hook takes its
// downloads, and the page it shows (before its first, the opener's page that
// asked for it).
struct PlainView {
    std::string opener;
    std::string page;
    RecentNavigations navigations;
};
// The plain window's record of a view; none for any other view.
PlainView* plain_view_of(WebKitWebView* view);

// The stand-in page of a window with a load-failure hook (offline.cpp).
// Connects the view's load failures and the network monitor.
void connect_load_failures(WebWindow& window);
// At each commit in the main frame: whether the document is the stand-in
// page that was asked for. Any other document ends the retries.
bool stand_in_committed(WebWindow& window);
// Ends the retries and disconnects the network monitor.
void disconnect_load_failures(WebWindow& window);

// Whether the windows are a Wayland compositor's. Wayland tells a client
// nothing of where its windows are and lets it place none, and has no tray
// for status icons.
bool on_wayland();

// A pixbuf with its own copy of the image's pixels, so that it may outlive
// the image (GTK keeps the default window icons for the program's life).
Ref<GdkPixbuf> pixbuf_of(const image::Rgba& image);

// The program's own folders, named after its identifier and made private
// before anything is written to them. No value: the folder was refused, and
// what it would have kept lasts only until the program quits.
struct Folders {
    std::optional<std::filesystem::path> data;     // window state, website data, cookies
    std::optional<std::filesystem::path> cache;    // the web engine's caches
    std::optional<std::filesystem::path> runtime;  // the tray icon
};

class Backend final : public shell::Backend {
public:
    Backend(GtkApplication* application, std::string identifier,
            std::function<void(const shell::Window&, shell::WindowEvent&)> on_window_event);
    ~Backend() override;

    void attach(shell::WeakApp app) { app_ = std::move(app); }

    bool is_main_thread() const override;
    bool post(std::function<void()> task) override;

    // The event loop has returned: from here on post refuses, and the tasks
    // still queued are dropped.
    void loop_ended();
    int exit_code() const { return exit_code_; }
    bool restart_requested() const { return restart_requested_; }

    // ---- called from GTK and WebKit signal handlers
    void page_message(WebWindow& window, shell::PageMessage message);
    void document_committed(WebWindow& window);
    bool close_requested(WebWindow& window);
    // A plain window opened by the page of `opener`.
    void open_plain_window(const WebWindow& opener, const std::string& uri);
    // Each event GDK makes, before GTK handles it (keys.cpp).
    void gdk_event(GdkEvent* event);
    WebWindow* window_of(WebKitWebView* view) const;
    void run_posted();
    void download_started(WebKitDownload* download);
    void download_ended(WebKitDownload* download);
    void end_downloads();
    void tray_host_appeared(GDBusConnection* bus);
    void tray_host_vanished();
    void announce_tray_icons();
    // The download hook of a shell window, looked up by its label each time:
    // a download may report after its window has gone.
    const shell::DownloadHandler* download_handler(std::string_view label) const;

private:
    Result<void> do_create_window(const shell::WindowSettings& settings) override;
    bool do_has_window(std::string_view label) const override;
    Result<void> do_window_action(std::string_view label, shell::WindowAction action) override;
    Result<shell::WindowInfo> do_window_info(std::string_view label) const override;
    void do_deliver_to_page(std::string_view label, std::string_view event,
                            const shell::Json& payload) override;
    void do_add_key_monitor(shell::KeyMonitor monitor) override;
    Result<void> do_create_tray(shell::TraySettings settings) override;
    Result<void> do_set_tray_menu(std::string_view id, shell::Menu menu) override;
    Result<void> do_open_url(std::string_view url) override;
    Result<void> do_notify(std::string_view title, std::string_view body) override;
    Result<void> do_reveal_file(const std::filesystem::path& path) override;
    Result<void> do_save_window_state() override;
    Result<void> do_restore_window_state(std::string_view label) override;
    void do_exit(int code) override;
    void do_restart() override;

    struct Tray {
        Ref<AppIndicator> indicator;
        std::string item_path;      // where the indicator publishes the icon
        GtkWidget* menu = nullptr;  // owned by the indicator once set
        // Shared with the menu rows, which keep it as long as they live.
        std::shared_ptr<const std::function<void(const std::string&)>> on_menu_event;
    };

    WebKitWebContext* web_context();
    WebWindow* find(std::string_view label) const;
    void evaluate_in_bridge(WebWindow& window, const std::string& script);
    std::optional<std::filesystem::path> state_file() const;
    Result<std::filesystem::path> tray_icon_folder();
    std::optional<shell::WindowStateFlags> window_state_flags() const;
    GtkWidget* build_menu(const shell::Menu& menu, const Tray& tray);
    void stop_watching_tray_host();
    void stop_watching_keys();
    void give_up_instance_name();

    GtkApplication* application_;
    std::string identifier_;
    std::function<void(const shell::Window&, shell::WindowEvent&)> on_window_event_;
    shell::WeakApp app_;
    std::thread::id main_thread_;
    Folders folders_;
    std::optional<std::filesystem::path> temporary_icon_folder_;  // removed with the backend
    // The tasks posted for the main thread, run together by one idle source.
    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    guint posted_source_ = 0;
    bool loop_ended_ = false;
    // Declared before the windows, so destroyed after them: every view holds
    // the context, and it must outlive the views that can still start
    // downloads. The destructor first disconnects what reaches the backend.
    Ref<WebKitWebContext> context_;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
    // Downloads the backend follows, until they end or the backend goes.
    std::vector<Ref<WebKitDownload>> downloads_;
    std::map<std::string, Tray, std::less<>> trays_;
    // While there are any, GDK hands every event to the backend first.
    std::vector<shell::KeyMonitor> key_monitors_;
    // The tray host as the backend watches it (tray.cpp): the watch, the
    // host's bus while it runs, and the check that the icons reached it.
    guint tray_host_watch_ = 0;
    Ref<GDBusConnection> tray_host_bus_;
    guint tray_announce_timer_ = 0;
    int exit_code_ = 0;
    bool restart_requested_ = false;
};

}  // namespace orvane::gtk
