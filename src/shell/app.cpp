/*
 * Carries out the calls of the application handle by passing them to the backend or to the records
 * beside it. App and Window hold shared ownership of one AppCore, while WeakApp only observes it
 * and must be locked before use. An event runs the shell's handlers on the calling thread, inside
 * the emit call, then goes to listening pages on the main thread, at once or through the backend's
 * queue. Managed state and deep links have a mutex each, held only for a lookup, a copy or an
 * insertion.
 */
#include "shell/app.hpp"

namespace orvane::shell {

// Lives as long as the last App or Window that refers to it. Members are destroyed from last to
// first, so the managed state and the event hub go while the backend still exists.
struct AppCore {
    std::unique_ptr<Backend> backend;
    config::Config config;
    std::vector<ServiceSetup> services;
    acl::Permissions permissions;
    EventHub events;

    std::mutex state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;

    std::mutex deep_link_mutex;
    std::vector<std::string> deep_links;
};

std::string_view name(ServiceKind kind) {
    switch (kind) {
        case ServiceKind::DeepLink:
            return "deep-link";
        case ServiceKind::Notification:
            return "notification";
        case ServiceKind::WindowState:
            return "window-state";
        case ServiceKind::Updater:
            return "updater";
        case ServiceKind::Opener:
            return "opener";
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so a
    // compiler can warn when a new kind lacks a case.
    return "unknown";
}

App App::create(std::unique_ptr<Backend> backend, config::Config config,
                std::vector<ServiceSetup> services) {
    auto core = std::make_shared<AppCore>();
    core->backend = std::move(backend);
    core->config = std::move(config);
    core->services = std::move(services);
    return App(std::move(core));
}

const config::Config& App::config() const {
    return core_->config;
}
const std::vector<ServiceSetup>& App::services() const {
    return core_->services;
}
acl::Permissions& App::permissions() const {
    return core_->permissions;
}
Backend& App::backend() const {
    return *core_->backend;
}
EventHub& App::events() const {
    return core_->events;
}
WeakApp App::weak() const {
    return WeakApp(core_);
}

std::optional<App> WeakApp::lock() const {
    if (auto core = core_.lock()) {
        return App(std::move(core));
    }
    return std::nullopt;
}

bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(core_->state_mutex);
    // try_emplace leaves an existing entry alone: after a first value of a type, a second one is
    // discarded and the result is false.
    return core_->state.try_emplace(type, std::move(value)).second;
}

// Returns a copy of the pointer, so the record stays alive after the map's lock is released; its
// contents are guarded by the mutex inside Managed. Null when no value of the type was registered.
std::shared_ptr<void> App::state_erased(std::type_index type) const {
    std::lock_guard lock(core_->state_mutex);
    auto it = core_->state.find(type);
    return it == core_->state.end() ? nullptr : it->second;
}

Result<void> App::emit(std::string_view event, const Json& payload) const {
    for (const auto& handler : core_->events.shell_handlers(event)) {
        handler(payload);
    }
    Result<void> delivered;
    // One failure does not stop the loop: the remaining pages are still tried, and the last
    // failure is what the caller gets.
    for (auto& label : core_->events.page_labels(event)) {
        if (auto queued = emit_to_page(std::move(label), event, payload); !queued) {
            delivered = queued;
        }
    }
    return delivered;
}

Result<void> App::emit_to(std::string_view label, std::string_view event,
                          const Json& payload) const {
    for (const auto& handler : core_->events.shell_handlers(event)) {
        handler(payload);
    }
    // A window whose page does not listen is not an error: nothing is sent and the call succeeds.
    if (core_->events.page_listens(label, event)) {
        return emit_to_page(std::string(label), event, payload);
    }
    return {};
}

Result<void> App::emit_to_page(std::string label, std::string_view event,
                               const Json& payload) const {
    // The task owns copies of the label, event and payload because it may run after the caller's
    // data is gone. It holds the shell weakly: a strong reference waiting in a queue of the
    // backend, which the core itself owns, would keep both alive. If the shell has gone by then,
    // the event is dropped.
    auto deliver = [weak = weak(), label = std::move(label), event = std::string(event),
                    payload]() {
        if (auto app = weak.lock()) {
            // The document may have changed since the event was queued.
            if (app->events().page_listens(label, event)) {
                app->backend().deliver_to_page(label, event, payload);
            }
        }
    };
    // Success from another thread means only that the task was queued; the page may still stop
    // listening before it runs.
    if (core_->backend->is_main_thread()) {
        deliver();
    } else if (!core_->backend->post(std::move(deliver))) {
        return fail(ErrorKind::Platform, "the event loop has ended");
    }
    return {};
}

ListenerId App::listen_any(std::string event, EventHandler handler) const {
    return core_->events.listen_any(std::move(event), std::move(handler));
}

void App::unlisten(ListenerId id) const {
    core_->events.unlisten(id);
}

void App::run_on_main_thread(std::function<void()> task) const {
    if (core_->backend->is_main_thread()) {
        task();
    } else {
        core_->backend->post(std::move(task));
    }
}

bool App::on_main_thread() const {
    return core_->backend->is_main_thread();
}

Result<void> App::create_window(WindowSettings settings) const {
    core_->backend->require_main_thread("App::create_window");
    if (core_->backend->has_window(settings.label)) {
        return fail(ErrorKind::Invalid,
                    "a window with the label \"" + settings.label + "\" already exists");
    }
    // settings is passed without a move because its label is still needed for the steps below.
    if (auto created = core_->backend->create_window(settings); !created) {
        return created;
    }
    // The window-state service puts back what it saved at the last exit,
    // before the window is first shown.
    for (const auto& service : core_->services) {
        // A failed restore is ignored, as are failures to show or focus: the window already exists
        // by then, so the call still reports success.
        if (service.kind == ServiceKind::WindowState) {
            (void)core_->backend->restore_window_state(settings.label);
        }
    }
    (void)core_->backend->window_action(settings.label, WindowAction::Show);
    (void)core_->backend->window_action(settings.label, WindowAction::Focus);
    return {};
}

std::optional<Window> App::window(std::string_view label) const {
    core_->backend->require_main_thread("App::window");
    if (!core_->backend->has_window(label)) {
        return std::nullopt;
    }
    return Window(*this, std::string(label));
}

Result<void> App::create_tray(TraySettings settings) const {
    return core_->backend->create_tray(std::move(settings));
}

Result<void> App::set_tray_menu(std::string_view id, Menu menu) const {
    return core_->backend->set_tray_menu(id, std::move(menu));
}

void App::add_key_monitor(KeyMonitor monitor) const {
    core_->backend->add_key_monitor(std::move(monitor));
}

void App::document_committed(std::string_view label) const {
    // Without this, events queued for the previous document would pass the second page_listens
    // check in emit_to_page and reach the new one, which never asked for them.
    core_->events.forget_page(label);
}

void App::receive_deep_links(std::vector<std::string> urls) const {
    {
        // The new links replace the earlier ones rather than joining them: after "a" and then "b",
        // only "b" is recorded. The lock ends before emit because handlers run inside that call,
        // and one that reads current_deep_links would otherwise block on this same mutex.
        // Recording first lets such a handler see the new links.
        std::lock_guard lock(core_->deep_link_mutex);
        core_->deep_links = urls;
    }
    // Fails only once the event loop has ended; the links stay recorded
    // for the next read either way.
    (void)emit("deep-link://new-url", Json(urls));
}

std::vector<std::string> App::current_deep_links() const {
    std::lock_guard lock(core_->deep_link_mutex);
    return core_->deep_links;
}

void App::exit(int code) const {
    // Unlike a queued page event, this task holds the core strongly, so the backend is still there
    // when it runs even if the caller's App has gone.
    run_on_main_thread([core = core_, code] { core->backend->exit(code); });
}
void App::restart() const {
    run_on_main_thread([core = core_] { core->backend->restart(); });
}

// Keeps the core and a label, not the window itself: each action passes the label to the backend
// anew, so a Window may outlast the window it names.
Window::Window(App app, std::string label)
    : core_(std::move(app.core_)), label_(std::move(label)) {}

Result<void> Window::act(WindowAction action) const {
    return core_->backend->window_action(label_, action);
}
Result<void> Window::show() const {
    return act(WindowAction::Show);
}
Result<void> Window::hide() const {
    return act(WindowAction::Hide);
}
Result<void> Window::unminimize() const {
    return act(WindowAction::Unminimize);
}
Result<void> Window::set_focus() const {
    return act(WindowAction::Focus);
}
Result<void> Window::start_dragging() const {
    return act(WindowAction::StartDragging);
}
Result<void> Window::toggle_maximize() const {
    return act(WindowAction::ToggleMaximize);
}
Result<WindowInfo> Window::info() const {
    return core_->backend->window_info(label_);
}

}  // namespace orvane::shell
