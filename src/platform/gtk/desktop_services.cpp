// What the desktop does for the shell through GIO and D-Bus: opening links
// in the default application, notifications, showing a file in the file
// manager.
#include <gio/gdesktopappinfo.h>

#include "platform/gtk/backend.hpp"
#include "storage/private_files.hpp"

namespace orvane::gtk {
namespace {

// A program started for the member (the default browser) gets the member's
// own file-creation mask back, not the private one of this process.
void restore_member_umask(gpointer) {
    storage::use_member_umask();
}

}  // namespace

Result<void> Backend::do_open_url(std::string_view url) {
    const std::string text(url);
    GString scheme(g_uri_parse_scheme(text.c_str()));
    if (!scheme) {
        return fail(ErrorKind::Invalid, "\"" + text + "\" has no scheme");
    }
    Ref<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler) {
        return fail(ErrorKind::Platform,
                    "no application is set to open \"" + std::string(scheme.get()) + "\" links");
    }
    GList uris{const_cast<gchar*>(text.c_str()), nullptr, nullptr};
    GErrorPtr error;
    const gboolean launched =
        G_IS_DESKTOP_APP_INFO(handler.get())
            ? g_desktop_app_info_launch_uris_as_manager(
                  G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH,
                  restore_member_umask, nullptr, nullptr, nullptr, error.out())
            : g_app_info_launch_uris(handler.get(), &uris, nullptr, error.out());
    if (!launched) {
        return fail(ErrorKind::Platform, error.message());
    }
    return {};
}

Result<void> Backend::do_notify(std::string_view title, std::string_view body) {
    Ref<GNotification> notification(g_notification_new(std::string(title).c_str()));
    g_notification_set_body(notification.get(), std::string(body).c_str());
    g_application_send_notification(G_APPLICATION(application_), nullptr, notification.get());
    return {};
}

Result<void> Backend::do_reveal_file(const std::filesystem::path& path) {
    GErrorPtr error;
    Ref<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        return fail(ErrorKind::Platform, error.message());
    }
    GString uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
    if (!uri) {
        return fail(ErrorKind::Invalid, error.message());
    }
    const gchar* uris[] = {uri.get(), nullptr};
    // Asked of whichever file manager owns the name, without waiting for it.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1",
                           "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                           "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return {};
}

}  // namespace orvane::gtk
