// Tray icons through AppIndicator, with their menus.
//
// When it is made, an indicator starts two requests of its own: its
// connection to the session bus, and a watch of the tray host's name. Their answers come back
// through GLib's worker threads in no set order. When the watch answers
// first, the indicator asks for the host without a connection (GLib says
// "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"),
// and never announces its icon to the host, which never shows it, until the
// host itself starts again. Nothing done before or around making the
// indicator orders the two (opening the bus first does not: both answers
// still pass through the thread pool), so the backend watches the host too,
// and announces the icon itself when the indicator has not taken up with the
// host a while after the host is there. By then the indicator has its
// connection and has published the icon, where the host reads it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "diagnostics/diagnostics.hpp"
#include "image/image.hpp"
#include "platform/gtk/backend.hpp"
#include "storage/private_files.hpp"

namespace orvane::gtk {
namespace {

constexpr const char* TRAY_HOST = "org.kde.StatusNotifierWatcher";
constexpr const char* TRAY_HOST_PATH = "/StatusNotifierWatcher";
// An indicator takes up with a host in milliseconds, on a loaded machine
// within a second.
constexpr guint ANNOUNCE_WAIT_MS = 2000;

// Where the indicator publishes its icon: under its own folder of objects,
// named after its id with every character but a letter or digit made "_".
std::string item_path(std::string_view indicator_id) {
    std::string path = "/org/ayatana/NotificationItem/";
    for (char c : indicator_id) {
        path += g_ascii_isalnum(c) ? c : '_';
    }
    return path;
}

void on_tray_host_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer backend) {
    static_cast<Backend*>(backend)->tray_host_appeared(bus);
}

void on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer backend) {
    static_cast<Backend*>(backend)->tray_host_vanished();
}

gboolean on_announce_due(gpointer backend) {
    static_cast<Backend*>(backend)->announce_tray_icons();
    return G_SOURCE_REMOVE;
}

void on_announced(GObject* bus, GAsyncResult* result, gpointer) {
    GErrorPtr error;
    if (GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out())) {
        g_variant_unref(reply);
        return;
    }
    diagnostics::log_line("Could not show the tray icon", error.message());
}

// Where no tray host runs, an indicator falls back to a status icon, which
// X11 desktops without a host show in their tray. Wayland has no such tray,
// and there GTK's status icon has no widget of its own, on which the
// indicator's fallback trips GTK ("gtk_widget_get_scale_factor: assertion
// 'GTK_IS_WIDGET (widget)' failed"). Under Wayland the indicators are of
// this kind, which has no fallback: without a host the icon waits for one
// (GNOME's session has none unless an extension adds it).
GType indicator_without_status_icon() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "OrvaneIndicatorWithoutStatusIcon", sizeof(AppIndicatorClass),
        [](gpointer type_class, gpointer) {
            auto* indicator_class = static_cast<AppIndicatorClass*>(type_class);
            indicator_class->fallback = nullptr;
            indicator_class->unfallback = nullptr;
        },
        sizeof(AppIndicator), nullptr, GTypeFlags{});
    return type;
}

AppIndicator* new_indicator(const std::string& id, const std::string& icon_name,
                            const std::filesystem::path& icon_folder) {
    if (!on_wayland()) {
        return app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                           APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_folder.c_str());
    }
    // What app_indicator_new_with_path sets, the category by its name.
    return APP_INDICATOR(g_object_new(indicator_without_status_icon(), "id", id.c_str(), "category",
                                      "ApplicationStatus", "icon-name", icon_name.c_str(),
                                      "icon-theme-path", icon_folder.c_str(), nullptr));
}

using MenuHandler = std::shared_ptr<const std::function<void(const std::string&)>>;

// The data is the row's own heap copy of the shared handler, made in build_menu. The id is read
// back from the item, and a handler that holds no function makes the click do nothing.
void on_menu_item(GtkMenuItem* item, gpointer data) {
    const MenuHandler& handler = *static_cast<MenuHandler*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvane-id"));
    if (id && *handler) {
        (*handler)(id);
    }
}

// GLib runs this when the signal connection's closure is finalized, so the copy made with new
// lives as long as the row can still call it.
void drop_menu_handler(gpointer data, GClosure*) {
    delete static_cast<MenuHandler*>(data);
}

}  // namespace

// Calls itself for each submenu, passing the same tray, so rows at every depth share its handler;
// on_menu_event must therefore be set before the call. The menu comes back with a floating
// reference, which the submenu's item or the indicator takes over.
GtkWidget* Backend::build_menu(const shell::Menu& menu, const Tray& tray) {
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const auto& entry : menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case shell::MenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case shell::MenuEntry::Kind::Submenu:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children, tray));
                break;
            case shell::MenuEntry::Kind::Item:
                if (entry.icon) {
                    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                    // The indicator protocol carries a row icon only for image items.
                    item = gtk_image_menu_item_new_with_label(entry.text.c_str());
                    // Only wraps the icon's pixels, with no free function, so they still belong to
                    // the entry. A row of RGBA at 8 bits takes width * 4 bytes: 64 for an icon 16
                    // pixels wide.
                    Ref<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
                        entry.icon->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                        static_cast<int>(entry.icon->width), static_cast<int>(entry.icon->height),
                        static_cast<int>(entry.icon->width * 4), nullptr, nullptr));
                    // The copy owns its pixels, so the image stays valid after the menu
                    // description is gone. The image widget takes its own reference, and both Refs
                    // may end with this block.
                    Ref<GdkPixbuf> copy(gdk_pixbuf_copy(pixbuf.get()));
                    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                                  gtk_image_new_from_pixbuf(copy.get()));
                    // Without this, the desktop's setting for images in menus decides whether the
                    // icon shows.
                    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
                    G_GNUC_END_IGNORE_DEPRECATIONS
                } else {
                    item = gtk_menu_item_new_with_label(entry.text.c_str());
                }
                // An item without an id gets no signal handler, so choosing it reports nothing.
                if (!entry.id.empty()) {
                    g_object_set_data_full(G_OBJECT(item), "orvane-id", g_strdup(entry.id.c_str()),
                                           g_free);
                    // The row keeps its own share of the handler.
                    g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item),
                                          new MenuHandler(tray.on_menu_event), drop_menu_handler,
                                          GConnectFlags{});
                }
                break;
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
    }
    // Widgets start hidden. This shows the rows of one level, and each nested call does the same
    // for its own.
    gtk_widget_show_all(gtk_menu);
    return gtk_menu;
}

Result<void> Backend::do_create_tray(shell::TraySettings settings) {
    if (trays_.contains(settings.id)) {
        return fail(ErrorKind::Invalid, "a tray with the id \"" + settings.id + "\" exists");
    }
    // The indicator takes its image from a file: write the icon where only
    // this user can reach it.
    auto dir = tray_icon_folder();
    if (!dir) {
        return std::unexpected(dir.error());
    }
    std::string icon_name = "tray-" + settings.id;
    // Trays here show an icon as it is, whether their panel is dark or light.
    Ref<GdkPixbuf> pixbuf =
        pixbuf_of(settings.icon_is_template ? image::light_outlined(settings.icon) : settings.icon);
    GErrorPtr error;
    gchar* png = nullptr;
    gsize png_size = 0;
    if (!pixbuf ||
        !gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", error.out(), nullptr)) {
        return fail(ErrorKind::Io, std::string("cannot write the tray icon: ") + error.message());
    }
    GString png_owner(png);
    if (auto written = storage::write_private_file(*dir / (icon_name + ".png"),
                                                   std::string_view(png, png_size));
        !written) {
        return fail(ErrorKind::Io, "cannot write the tray icon: " + written.error().message);
    }

    Tray& tray = trays_[settings.id];
    tray.on_menu_event = std::make_shared<const std::function<void(const std::string&)>>(
        std::move(settings.on_menu_event));
    std::string indicator_id = identifier_ + "." + settings.id;
    tray.item_path = item_path(indicator_id);
    // Where no tray host runs, the indicator falls back to a status icon and
    // looks for the icon's folder in the default icon theme's search path,
    // adding it when missing. That search reads past the end of the path
    // list unless it finds the folder, so the folder is put there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir->c_str());
    tray.indicator = Ref<AppIndicator>(new_indicator(indicator_id, icon_name, *dir));
    app_indicator_set_title(tray.indicator.get(), settings.tooltip.c_str());
    app_indicator_set_status(tray.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    if (tray_host_watch_ == 0) {
        tray_host_watch_ =
            g_bus_watch_name(G_BUS_TYPE_SESSION, TRAY_HOST, G_BUS_NAME_WATCHER_FLAGS_NONE,
                             on_tray_host_appeared, on_tray_host_vanished, this, nullptr);
    } else if (tray_host_bus_ && tray_announce_timer_ == 0) {
        tray_announce_timer_ = g_timeout_add(ANNOUNCE_WAIT_MS, on_announce_due, this);
    }
    return set_tray_menu(settings.id, std::move(settings.menu));
}

void Backend::tray_host_appeared(GDBusConnection* bus) {
    tray_host_bus_ = Ref<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus)));
    if (tray_announce_timer_ == 0) {
        tray_announce_timer_ = g_timeout_add(ANNOUNCE_WAIT_MS, on_announce_due, this);
    }
}

void Backend::tray_host_vanished() {
    tray_host_bus_.reset();
    if (tray_announce_timer_ != 0) {
        g_source_remove(tray_announce_timer_);
        tray_announce_timer_ = 0;
    }
}

// An indicator that took up with the host says it is connected; the icon of
// one that did not is announced here, once each time a host appears.
void Backend::announce_tray_icons() {
    tray_announce_timer_ = 0;
    for (const auto& [id, tray] : trays_) {
        gboolean connected = FALSE;
        g_object_get(tray.indicator.get(), "connected", &connected, nullptr);
        if (!connected) {
            g_dbus_connection_call(tray_host_bus_.get(), TRAY_HOST, TRAY_HOST_PATH, TRAY_HOST,
                                   "RegisterStatusNotifierItem",
                                   g_variant_new("(s)", tray.item_path.c_str()), nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_announced, nullptr);
        }
    }
}

void Backend::stop_watching_tray_host() {
    tray_host_vanished();
    if (tray_host_watch_ != 0) {
        g_bus_unwatch_name(tray_host_watch_);
        tray_host_watch_ = 0;
    }
}

Result<void> Backend::do_set_tray_menu(std::string_view id, shell::Menu menu) {
    auto it = trays_.find(id);
    if (it == trays_.end()) {
        return fail(ErrorKind::NotFound, "no tray with the id \"" + std::string(id) + "\"");
    }
    it->second.menu = build_menu(menu, it->second);
    app_indicator_set_menu(it->second.indicator.get(), GTK_MENU(it->second.menu));
    return {};
}

Result<std::filesystem::path> Backend::tray_icon_folder() {
    if (folders_.runtime) {
        return *folders_.runtime;
    }
    // Made at most once and then reused, so all trays share the folder; their ids keep the file
    // names apart.
    if (!temporary_icon_folder_) {
        // Made 0700 under a fresh random name, so nobody can have prepared it.
        GErrorPtr error;
        GString made(g_dir_make_tmp("orvane-XXXXXX", error.out()));
        if (!made) {
            return fail(ErrorKind::Io, "cannot create a folder for the tray icon: " +
                                           std::string(error.message()));
        }
        temporary_icon_folder_ = made.get();
    }
    return *temporary_icon_folder_;
}

}  // namespace orvane::gtk
