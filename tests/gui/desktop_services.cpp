// Stand-ins for the desktop's file manager, notification server and tray
// host on the session bus, for end-to-end tests. They print what they are
// asked, one line each: "ShowItems <uri>", "Notify <summary>|<body>" and
// "Item <bus name> <object path>" for a tray icon that registers.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Plays three session-bus services from one process. main asks for each bus name, on_bus exports
// the matching object from its XML, and on_name reports the name as ready. Calls then arrive
// through the main loop in on_call and property reads in on_get; both are shared by the three
// objects and choose by member name alone, which works because no name occurs in two of the
// interfaces. No state is kept between calls.
constexpr const char* FILE_MANAGER = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char* WATCHER = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// GDBus checks incoming calls against these signatures before on_call runs, so the argument order
// here must match the positions and formats read there.
constexpr const char* NOTIFICATIONS = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" name="summary" direction="in"/><arg type="s" name="body" direction="in"/>
      <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Only the watcher's XML declares properties, so every read concerns it. The last return serves
// RegisteredStatusNotifierItems: the list is empty even after an item has registered, since
// on_call prints registrations without storing them.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                 GError**, gpointer) {
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) {
        return g_variant_new_int32(0);
    }
    return g_variant_new_strv(nullptr, 0);
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* item = nullptr;
        g_variant_get(parameters, "(&s)", &item);
        // The sender is the caller's unique connection name, taken from the message; the item is
        // the argument as the caller passed it.
        std::printf("Item %s %s\n", sender, item);
        // A piped stdout is block-buffered and the main loop does not end, so without the flush a
        // waiting reader might not see the line.
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (g_strcmp0(method, "Notify") == 0) {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // Children count from zero: summary and body are the fourth and fifth arguments. With "&s"
        // the strings are borrowed from parameters and must not be freed.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        std::printf("Notify %s|%s\n", summary, body);
        std::fflush(stdout);
        // Every notification gets the id 1, so replies do not tell two of them apart.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        return;
    }
    if (g_strcmp0(method, "GetCapabilities") == 0) {
        // The null only terminates the list, so the reply is an empty array of capabilities.
        const gchar* none[] = {nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
        return;
    }
    if (g_strcmp0(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "test", "orvane", "1", "1.2"));
        return;
    }
    if (g_strcmp0(method, "ShowItems") == 0) {
        GVariantIter* uris = nullptr;
        const gchar* startup = nullptr;
        // "as" allocates an iterator that has to be freed below, while "&s" borrows its string.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const gchar* uri = nullptr;
        while (g_variant_iter_loop(uris, "&s", &uri)) {
            std::printf("ShowItems %s\n", uri);
        }
        g_variant_iter_free(uris);
        std::fflush(stdout);
    }
    // ShowItems and RegisterStatusNotifierHost end here with an empty reply, as neither declares
    // an out argument.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

struct Service {
    const char* name;
    const char* path;
    const char* xml;
};

// Runs once per service when the bus connection is there, before the name is requested, so the
// object can already answer when on_name prints "ready". Taking interfaces[0] relies on each XML
// text declaring one interface.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    auto* service = static_cast<Service*>(data);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(service->xml, nullptr);
    g_dbus_connection_register_object(bus, service->path, info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar* name, gpointer) {
    std::printf("ready %s\n", name);
    std::fflush(stdout);
}

}  // namespace

int main() {
    static Service services[] = {
        {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", FILE_MANAGER},
        {"org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFICATIONS},
        {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER},
    };
    for (auto& service : services) {
        // The callbacks run later, from the main loop, and on_bus gets a pointer to this array
        // element, so the array must outlive the loop over it.
        g_bus_own_name(G_BUS_TYPE_SESSION, service.name, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                       on_name, nullptr, &service, nullptr);
    }
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
