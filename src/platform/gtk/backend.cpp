// The backend itself: its folders, the web context its windows share, the
// main-thread contract and the end of the event loop. Windows, trays,
// downloads, the window-state file and the desktop services each have a
// file of their own.
#include "platform/gtk/backend.hpp"

#include <gdk/gdkwayland.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.hpp"
#include "platform/gtk/trust.hpp"
#include "storage/private_files.hpp"

namespace orvane::gtk {
namespace {

// One of the program's own folders under an XDG base folder, made private;
// a refusal is said once, with what the member loses by it.
std::optional<std::filesystem::path> own_folder(const char* base, const std::string& identifier,
                                                const char* consequence) {
    auto folder = storage::private_folder(std::filesystem::path(base) / identifier);
    if (!folder) {
        diagnostics::log_line(consequence, folder.error().message);
        return std::nullopt;
    }
    return *folder;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer backend) {
    static_cast<Backend*>(backend)->download_started(download);
}

// How often the page's process weighs its own memory. It does so to release
// caches once past a third of its limit (the machine's memory, 3 GB at
// most), by reading and parsing its whole memory map, some 30,000 lines and
// over 10 ms of CPU each time: at the engine's default of every 30 s, most
// of what the app costs while idle. Every five minutes is soon enough for a
// process a page has driven that far; the machine itself running short of
// memory reaches the page's process as before, from the engine's own watch
// of the machine's memory.
constexpr double OWN_MEMORY_CHECK_SECONDS = 300;

gboolean on_posted(gpointer backend) {
    static_cast<Backend*>(backend)->run_posted();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool on_wayland() {
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

Backend::Backend(GtkApplication* application, std::string identifier,
                 std::function<void(const shell::Window&, shell::WindowEvent&)> on_window_event)
    : application_(application),
      identifier_(std::move(identifier)),
      on_window_event_(std::move(on_window_event)),
      main_thread_(std::this_thread::get_id()),
      folders_{
          .data = own_folder(g_get_user_data_dir(), identifier_,
                             "Could not use the data folder, so sign-in, website data and the "
                             "window state are kept only until quit"),
          .cache = own_folder(g_get_user_cache_dir(), identifier_,
                              "Could not use the cache folder, so sign-in and website data are "
                              "kept only until quit"),
          .runtime = own_folder(g_get_user_runtime_dir(), identifier_,
                                "Could not use the runtime folder, so the tray icon goes to a "
                                "temporary folder"),
      } {}

// Nothing that GLib can still call may reach the backend once it has gone:
// the posted tasks and their source go, GDK's events go straight to GTK
// again, the watch of the tray host goes; the context and the downloads are
// disconnected, then the windows (which disconnect their own handlers)
// before the context they hold.
Backend::~Backend() {
    loop_ended();
    stop_watching_keys();
    stop_watching_tray_host();
    if (context_) {
        g_signal_handlers_disconnect_by_data(context_.get(), this);
    }
    for (const auto& download : downloads_) {
        g_signal_handlers_disconnect_by_data(
            download.get(), g_object_get_data(G_OBJECT(download.get()), "orvane-download"));
    }
    windows_.clear();
    if (temporary_icon_folder_) {
        std::error_code ignored;
        std::filesystem::remove_all(*temporary_icon_folder_, ignored);
    }
}

bool Backend::is_main_thread() const {
    return std::this_thread::get_id() == main_thread_;
}

bool Backend::post(std::function<void()> task) {
    std::lock_guard lock(posted_mutex_);
    if (loop_ended_) {
        return false;
    }
    posted_.push_back(std::move(task));
    if (posted_source_ == 0) {
        posted_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_posted, this, nullptr);
    }
    return true;
}

void Backend::run_posted() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(posted_mutex_);
        tasks.swap(posted_);
        posted_source_ = 0;
    }
    for (auto& task : tasks) {
        task();
    }
}

void Backend::loop_ended() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(posted_mutex_);
        loop_ended_ = true;
        if (posted_source_ != 0) {
            g_source_remove(posted_source_);
            posted_source_ = 0;
        }
        dropped.swap(posted_);
    }
    // Destroyed outside the lock: a task's captures may post in turn.
}

WebKitWebContext* Backend::web_context() {
    if (context_) {
        return context_.get();
    }
    // Website data (cookies, storage, caches) is kept between runs in the
    // program's own private folders. Without them it lives in memory only:
    // it is never written to a folder that was refused.
    Ref<WebKitWebsiteDataManager> data;
    if (folders_.data && folders_.cache) {
        const auto web = *folders_.data / "web";
        data = Ref<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
            "base-data-directory", web.c_str(), "base-cache-directory", folders_.cache->c_str(),
            nullptr));
        // The data manager keeps cookies in memory unless told where to
        // store them. Session cookies still end with the process.
        const auto cookies = web / "cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data.get()), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        data = Ref<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    }
    // The engine's other settings for the page's memory stay its own.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, OWN_MEMORY_CHECK_SECONDS);
    context_ = Ref<WebKitWebContext>(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", pressure, nullptr)));
    webkit_memory_pressure_settings_free(pressure);
    trust_test_anchor(context_.get());
    g_signal_connect(context_.get(), "download-started", G_CALLBACK(on_download_started), this);
    return context_.get();
}

Ref<GdkPixbuf> pixbuf_of(const image::Rgba& image) {
    GBytes* pixels = g_bytes_new(image.pixels.data(), image.pixels.size());
    Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4)));
    g_bytes_unref(pixels);  // the pixbuf holds its own reference
    return pixbuf;
}

WebWindow* Backend::find(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void Backend::do_exit(int code) {
    if (window_state_flags()) {
        (void)save_window_state();
    }
    end_downloads();
    exit_code_ = code;
    g_application_quit(G_APPLICATION(application_));
}

void Backend::do_restart() {
    restart_requested_ = true;
    give_up_instance_name();
    exit(0);
}

// The program started again after the loop (run.cpp) must find the
// single-instance name free: taken, it hands its launch to this process,
// which is ending, and ends too. The application gives the name up only as
// its loop ends, and does not wait for the bus to act on it; here, while the
// application is still registered, the bus's answer is waited for.
void Backend::give_up_instance_name() {
    GApplication* application = G_APPLICATION(application_);
    GDBusConnection* bus = g_application_get_is_registered(application)
                               ? g_application_get_dbus_connection(application)
                               : nullptr;
    if (!bus) {
        return;  // no session bus: no other process can find the name taken
    }
    GErrorPtr error;
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_application_get_application_id(application)), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    if (!released) {
        diagnostics::log_line("Could not give up the instance name", error.message());
        return;
    }
    g_variant_unref(released);
}

}  // namespace orvane::gtk
