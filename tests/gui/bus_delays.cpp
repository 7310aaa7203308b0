// Loaded with LD_PRELOAD into the shell, this makes the session bus as slow
// as a loaded machine can make it, at the two places where the order of
// events decides the outcome, without any hook in the shell:
// - ORVANE_LATE_INDICATOR_BUS_MS=N: the tray indicator's own connection to
//   the session bus reaches it N ms late, after the indicator has heard
//   whether a tray host runs;
// - ORVANE_LATE_NAME_RELEASE_MS=N: a request to the bus to give up a name
//   leaves N ms late (the thread sending it waits), and the process ends only
//   once it has left, so that until then the name stays taken.
#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

// ---- giving up a name

std::atomic<int> releases_held{0};

// A D-Bus method call (either byte order, protocol version 1) that names
// the bus's ReleaseName. The web engine's helpers, which take the preload
// too, send their own messages through the same calls.
bool is_release(const void* bytes, std::size_t size) {
    const std::string_view message(static_cast<const char*>(bytes), size);
    return message.size() >= 16 && message.size() <= 4096 &&
           (message[0] == 'l' || message[0] == 'B') && message[1] == 1 && message[3] == 1 &&
           message.find("ReleaseName") != std::string_view::npos;
}

void hold_release(const void* bytes, std::size_t size) {
    const unsigned delay = delay_ms("ORVANE_LATE_NAME_RELEASE_MS");
    if (delay == 0 || !is_release(bytes, size)) {
        return;
    }
    ++releases_held;
    usleep(delay * 1000);
    --releases_held;
}

__attribute__((destructor)) void wait_for_releases() {
    while (releases_held > 0) {
        usleep(10 * 1000);
    }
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

extern "C" ssize_t send(int fd, const void* bytes, size_t size, int flags) {
    static auto real = reinterpret_cast<decltype(&send)>(dlsym(RTLD_NEXT, "send"));
    hold_release(bytes, size);
    return real(fd, bytes, size, flags);
}

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static auto real = reinterpret_cast<decltype(&sendmsg)>(dlsym(RTLD_NEXT, "sendmsg"));
    for (std::size_t i = 0; i < message->msg_iovlen; ++i) {
        hold_release(message->msg_iov[i].iov_base, message->msg_iov[i].iov_len);
    }
    return real(fd, message, flags);
}
