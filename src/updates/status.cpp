#include "updates/status.hpp"

#include "diagnostics/diagnostics.hpp"

namespace orvane::updates {

UpdateStatus status(const shell::App& app) {
    auto record = app.state<UpdateStatus>();
    return record ? record->with([](const UpdateStatus& value) { return value; })
                  : UpdateStatus{Idle{}};
}

void set_status(const shell::App& app, UpdateStatus next) {
    if (auto record = app.state<UpdateStatus>()) {
        // The old value leaves through `next`, after the lock is released.
        record->with([&](UpdateStatus& value) { value.swap(next); });
    }
    // Both read the status again themselves.
    if (auto observer = app.state<StatusObserver>()) {
        if (auto changed = observer->with([](const StatusObserver& o) { return o.changed; })) {
            changed(app);
        }
    }
    announce_ready(app);
}

void announce_ready(const shell::App& app) {
    const auto current = status(app);
    const auto* ready = std::get_if<Ready>(&current);
    if (!ready) {
        return;
    }
    if (auto sent = app.emit_to(shell::MAIN_WINDOW, READY_EVENT, {{"version", ready->version}});
        !sent) {
        // fixed by the product
        diagnostics::log_line("Could not tell the page an update is ready", sent.error().message);
    }
}

void listen_to_page(const shell::App& app) {
    app.listen_any(std::string(STATUS_EVENT), [weak = app.weak()](const shell::Json&) {
        if (auto live = weak.lock()) {
            announce_ready(*live);
        }
    });
    app.listen_any(std::string(RESTART_EVENT), [weak = app.weak()](const shell::Json&) {
        auto live = weak.lock();
        if (!live || !std::holds_alternative<Ready>(status(*live))) {
            return;  // the shell never restarts without an installed update
        }
        // Never from the listener itself: the restart ends the event loop.
        (void)live->backend().post([weak = live->weak()] {
            if (auto shell = weak.lock()) {
                shell->restart();
            }
        });
    });
}

}  // namespace orvane::updates
