// Loaded with LD_PRELOAD into the shell, this makes the session bus as slow
// as a loaded machine can make it, where the order of events decides the
// outcome, without any hook in the shell:
// - ORVANE_LATE_INDICATOR_BUS_MS=N: the tray indicator's own connection to
//   the session bus reaches it N ms late, after the indicator has heard
//   whether a tray host runs.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace {

unsigned delay_ms(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : 0;
}

// ---- the indicator's connection

struct Held {
    GAsyncReadyCallback callback;
    gpointer data;
    GAsyncResult* result = nullptr;
};

gboolean hand_over(gpointer data) {
    auto* held = static_cast<Held*>(data);
    held->callback(nullptr, held->result, held->data);
    g_object_unref(held->result);
    delete held;
    return G_SOURCE_REMOVE;
}

void hold(GObject*, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<Held*>(data);
    held->result = G_ASYNC_RESULT(g_object_ref(result));
    g_timeout_add(delay_ms("ORVANE_LATE_INDICATOR_BUS_MS"), hand_over, held);
}

bool from_indicator(GAsyncReadyCallback callback) {
    Dl_info where{};
    return callback && dladdr(reinterpret_cast<void*>(callback), &where) && where.dli_fname &&
           std::strstr(where.dli_fname, "appindicator");
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
    static auto real = reinterpret_cast<decltype(&g_bus_get)>(dlsym(RTLD_NEXT, "g_bus_get"));
    if (delay_ms("ORVANE_LATE_INDICATOR_BUS_MS") > 0 && from_indicator(callback)) {
        real(type, cancellable, hold, new Held{callback, data});
        return;
    }
    real(type, cancellable, callback, data);
}
