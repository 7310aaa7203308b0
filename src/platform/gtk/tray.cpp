// Tray icons through AppIndicator, with their menus.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk/backend.hpp"
#include "storage/private_files.hpp"

namespace orvane::gtk {
namespace {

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

Result<void> Backend::create_tray(shell::TraySettings settings) {
    require_main_thread("Backend::create_tray");
    // Refused before anything is written, so a second tray with the same id cannot overwrite the
    // first one's icon file.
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
    Ref<GdkPixbuf> pixbuf = pixbuf_of(settings.icon);
    GErrorPtr error;
    gchar* png = nullptr;
    gsize png_size = 0;
    if (!pixbuf ||
        !gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", error.out(), nullptr)) {
        return fail(ErrorKind::Io, std::string("cannot write the tray icon: ") + error.message());
    }
    // Frees the PNG buffer on every way out from here, a failed write included.
    GString png_owner(png);
    if (auto written = storage::write_private_file(*dir / (icon_name + ".png"),
                                                   std::string_view(png, png_size));
        !written) {
        return fail(ErrorKind::Io, "cannot write the tray icon: " + written.error().message);
    }

    // Added only once the icon is on disk: a failure above leaves no entry behind, and the same id
    // can be tried again.
    Tray& tray = trays_[settings.id];
    tray.on_menu_event = std::make_shared<const std::function<void(const std::string&)>>(
        std::move(settings.on_menu_event));
    std::string indicator_id = identifier_ + "." + settings.id;
    // Where no tray host runs, the indicator falls back to a status icon and
    // looks for the icon's folder in the default icon theme's search path,
    // adding it when missing. That search reads past the end of the path
    // list unless it finds the folder, so the folder is put there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir->c_str());
    // The icon is named without its extension and found through the folder: for the id "main",
    // "tray-main" stands for tray-main.png.
    tray.indicator = Ref<AppIndicator>(
        app_indicator_new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir->c_str()));
    app_indicator_set_title(tray.indicator.get(), settings.tooltip.c_str());
    // A new indicator starts passive, which keeps it hidden.
    app_indicator_set_status(tray.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    // Comes last because it looks up the entry made above and needs both its handler and its
    // indicator.
    return set_tray_menu(settings.id, std::move(settings.menu));
}

Result<void> Backend::set_tray_menu(std::string_view id, shell::Menu menu) {
    require_main_thread("Backend::set_tray_menu");
    auto it = trays_.find(id);
    if (it == trays_.end()) {
        return fail(ErrorKind::NotFound, "no tray with the id \"" + std::string(id) + "\"");
    }
    // The whole menu is built anew, with the tray's existing handler. The indicator takes the new
    // menu's floating reference and lets go of the menu it had.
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
