#include "dictation/dictation.hpp"

#include <memory>

namespace orvane::dictation {

std::string_view wire_name(FnState state) {
    switch (state) {
        case FnState::Down:
            return "down";
        case FnState::Up:
            return "up";
        case FnState::Cancel:
            return "cancel";
    }
    return "cancel";
}

std::optional<FnState> FnTracker::on_event(const shell::KeyEvent& event) {
    using Type = shell::KeyEvent::Type;
    // Every key press of the app passes here: while Fn is up, a key costs no
    // more than reading its type and code.
    if (event.type == Type::KeyDown) {
        return fn_held_ ? std::optional(FnState::Cancel) : std::nullopt;
    }
    if (event.type != Type::FlagsChanged) {
        return std::nullopt;
    }
    if (event.key_code == FN_KEY_CODE || event.key_code == FN_KEY_CODE_GLOBE) {
        // Every change is sent, even one that repeats the state sent before.
        fn_held_ = (event.modifier_flags & FN_MODIFIER) != 0;
        return fn_held_ ? FnState::Down : FnState::Up;
    }
    return fn_held_ ? std::optional(FnState::Cancel) : std::nullopt;
}

shell::KeyMonitor key_monitor(const shell::App& app) {
    // The monitor lives as long as the shell that keeps it, so it holds the
    // shell weakly; the tracker is shared by every copy of the monitor.
    return [weak = app.weak(), tracker = std::make_shared<FnTracker>()](
               const shell::KeyEvent& event) -> shell::KeyEvent {
        if (auto state = tracker->on_event(event)) {
            if (auto live = weak.lock()) {
                // Fails only once the event loop has ended: nobody is left
                // to dictate to.
                (void)live->emit(FN_EVENT, shell::Json{{"state", wire_name(*state)}});
            }
        }
        return event;
    };
}

void install(const shell::App&) {
    // Nothing to register on Linux: there is no application-local key
    // monitor to hand key_monitor() to, and Linux keyboards handle Fn in
    // their firmware without reporting it to applications. The page never
    // hears "dictation:fn" here; a platform that has both registers
    // key_monitor() for key-down and modifier-change events.
}

}  // namespace orvane::dictation
