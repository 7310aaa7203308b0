// The application handle: a cheap, copyable reference to the running shell.
// Every install function takes it first and every thread gets its own copy.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "acl/acl.hpp"
#include "config/config.hpp"
#include "result.hpp"
#include "shell/backend.hpp"
#include "shell/events.hpp"
#include "shell/types.hpp"

namespace orvane::shell {

// A record kept in the managed state, behind its own mutex. Hold the lock
// for one copy, swap or lookup, never across a call into the shell.
template <class T>
struct Managed {
    explicit Managed(T initial) : value(std::move(initial)) {}

    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex);
        return std::forward<F>(f)(value);
    }

    std::mutex mutex;
    T value;
};

// The document a page call comes from: the window it is shown in and the
// URL committed in that window's main frame when the call arrived.
struct PageContext {
    std::string window_label;
    std::string document_url;
};

class App;
class WeakApp;

class Window {
public:
    Window(App app, std::string label);

    const std::string& label() const { return label_; }
    Result<void> show() const;
    Result<void> hide() const;
    Result<void> unminimize() const;
    Result<void> set_focus() const;
    Result<void> start_dragging() const;
    Result<void> toggle_maximize() const;
    Result<WindowInfo> info() const;

private:
    Result<void> act(WindowAction action) const;

    std::shared_ptr<struct AppCore> core_;
    std::string label_;
};

// Threads: the calls marked "any thread" below may be made from every
// thread (each thread keeps its own copy of the App); everything else
// belongs to the main thread, and debug builds stop a call from elsewhere.
class App {
public:
    // Called by a backend when it builds the shell.
    static App create(std::unique_ptr<Backend> backend, config::Config config,
                      std::vector<ServiceSetup> services);

    // Any thread: fixed once the shell is built.
    const config::Config& config() const;
    const std::vector<ServiceSetup>& services() const;
    acl::Permissions& permissions() const;
    Backend& backend() const;
    // Any thread.
    WeakApp weak() const;

    // ---- managed state (any thread): one value per type; a second
    // registration keeps the first and returns false.
    template <class T>
    bool manage(T initial) const {
        return manage_erased(std::type_index(typeid(T)),
                             std::make_shared<Managed<T>>(std::move(initial)));
    }
    template <class T>
    std::shared_ptr<Managed<T>> state() const {
        return std::static_pointer_cast<Managed<T>>(state_erased(std::type_index(typeid(T))));
    }

    // ---- event channel (any thread)
    // To every listener: the shell's own and every page that listens. Fails
    // when a page's delivery cannot be queued (the event loop has ended).
    Result<void> emit(std::string_view event, const Json& payload) const;
    // To the pages of one window (and the shell's own listeners, which hear
    // every event whatever its target).
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) const;
    ListenerId listen_any(std::string event, EventHandler handler) const;
    void unlisten(ListenerId id) const;
    EventHub& events() const;

    // ---- threads (any thread): inline on the main thread, queued otherwise;
    // a failure to queue is ignored.
    void run_on_main_thread(std::function<void()> task) const;
    bool on_main_thread() const;

    // ---- windows and tray (main thread)
    Result<void> create_window(WindowSettings settings) const;
    std::optional<Window> window(std::string_view label) const;
    Result<void> create_tray(TraySettings settings) const;
    Result<void> set_tray_menu(std::string_view id, Menu menu) const;
    void add_key_monitor(KeyMonitor monitor) const;

    // ---- pages
    // Every call a page makes: judged by the permissions for its window and
    // document, then carried out. Errors carry a readable message for the page.
    Result<Json> page_call(const PageContext& page, std::string_view operation,
                           const Json& args) const;
    // A new document was committed in a window: its page listeners go.
    void document_committed(std::string_view label) const;

    // ---- services (any thread)
    // Links of the app's URL scheme, at launch or while running.
    void receive_deep_links(std::vector<std::string> urls) const;
    std::vector<std::string> current_deep_links() const;

    // ---- process (any thread): carried out on the main thread, at once when
    // called there, queued otherwise.
    void exit(int code) const;
    void restart() const;

private:
    friend class WeakApp;
    friend class Window;
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    Result<void> emit_to_page(std::string label, std::string_view event, const Json& payload) const;
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;

    std::shared_ptr<AppCore> core_;
};

// For callbacks that the shell keeps (policies, listeners): they must not
// keep the shell alive themselves.
class WeakApp {
public:
    WeakApp() = default;
    std::optional<App> lock() const;

private:
    friend class App;
    explicit WeakApp(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
    std::weak_ptr<AppCore> core_;
};

}  // namespace orvane::shell
