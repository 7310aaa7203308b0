/*
 * Turns the application's key events into the dictation key's state for the page. A reader gives
 * each event a role, the tracker turns the role into a state or nothing, and the monitor emits
 * that state and returns the event unchanged. Reader and tracker each remember whether the key is
 * down, and they can differ after a loss of focus. On Linux the key comes from the settings file,
 * with the default as the fallback.
 */
#include "dictation/dictation.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "diagnostics/diagnostics.hpp"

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
    // Reached only by a value outside the enumeration.
    return "cancel";
}

std::optional<FnState> FnTracker::on_key(KeyRole role) {
    switch (role) {
        case KeyRole::KeyDown:
        case KeyRole::KeyUp:
            // Every change is sent, even one that repeats the state sent before.
            fn_held_ = role == KeyRole::KeyDown;
            return fn_held_ ? FnState::Down : FnState::Up;
        case KeyRole::OtherKeyDown:
        case KeyRole::ModifierChange:
            // Cancel leaves the key held, so holding it and pressing two other keys sends Down,
            // Cancel, Cancel, then Up on release.
            return fn_held_ ? std::optional(FnState::Cancel) : std::nullopt;
        case KeyRole::Nothing:
            break;
    }
    return std::nullopt;
}

KeyRole read_macos_key(const shell::KeyEvent& event) {
    using Type = shell::KeyEvent::Type;
    switch (event.type) {
        case Type::KeyDown:
            return KeyRole::OtherKeyDown;
        case Type::FlagsChanged:
            if (event.key_code == FN_KEY_CODE || event.key_code == FN_KEY_CODE_GLOBE) {
                // The event type is the same for press and release, so the bit decides: key code
                // 63 with 0x800000 set is KeyDown, and without it KeyUp.
                return (event.modifier_flags & FN_MODIFIER) != 0 ? KeyRole::KeyDown
                                                                 : KeyRole::KeyUp;
            }
            return KeyRole::ModifierChange;
        case Type::KeyUp:
        case Type::FocusLost:
            break;
    }
    return KeyRole::Nothing;
}

// Names are compared exactly, so "Fn" is refused where "fn" is found. An unknown name is an error,
// not the default; member_key makes that fallback.
Result<DictationKey> chosen_key(const settings::Values& values) {
    const auto setting = values.find(settings::DICTATION_KEY);
    if (setting == values.end()) {
        return DEFAULT_KEY;
    }
    const auto& [text, line] = setting->second;
    const auto key = std::find_if(DICTATION_KEYS.begin(), DICTATION_KEYS.end(),
                                  [&](const DictationKey& k) { return k.name == text; });
    if (key != DICTATION_KEYS.end()) {
        return *key;
    }
    std::string names;
    for (const auto& k : DICTATION_KEYS) {
        names += (names.empty() ? "" : ", ") + std::string(k.name);
    }
    return fail(ErrorKind::Invalid, "line " + std::to_string(line) + ": \"" + text +
                                        "\" is not a dictation key (" + names + ")");
}

// Zero means none in the key table as well as in the event. Without these checks an event with no
// symbol would match right-ctrl, whose unused second symbol is 0.
bool LinuxKeyReader::is_key(const shell::KeyEvent& event) const {
    if (key_.key_code != 0 && event.key_code == key_.key_code) {
        return true;
    }
    return event.key_symbol != 0 && std::find(key_.key_symbols.begin(), key_.key_symbols.end(),
                                              event.key_symbol) != key_.key_symbols.end();
}

KeyRole LinuxKeyReader::operator()(const shell::KeyEvent& event) {
    using Type = shell::KeyEvent::Type;
    switch (event.type) {
        case Type::KeyDown:
            if (is_key(event)) {
                // The exchange returns the old value while marking the key down: the first press
                // gives KeyDown, and its auto-repeats give Nothing.
                return std::exchange(down_, true) ? KeyRole::Nothing : KeyRole::KeyDown;
            }
            return event.is_modifier ? KeyRole::ModifierChange : KeyRole::OtherKeyDown;
        case Type::KeyUp:
            if (is_key(event)) {
                down_ = false;
                // Reported even when no press was recorded, as after a loss of focus, so the
                // tracker still gets to send Up.
                return KeyRole::KeyUp;
            }
            return event.is_modifier ? KeyRole::ModifierChange : KeyRole::Nothing;
        case Type::FocusLost:
            // Only the reader forgets the press; the tracker hears Nothing and still counts the
            // key as held. The next press is then a new KeyDown and sends Down again.
            down_ = false;
            break;
        case Type::FlagsChanged:
            break;
    }
    return KeyRole::Nothing;
}

shell::KeyMonitor key_monitor(const shell::App& app, KeyReader reader) {
    // The monitor lives as long as the shell that keeps it, so it holds the
    // shell weakly; the reader and the tracker are shared by every copy of
    // the monitor.
    struct Keys {
        KeyReader reader;
        FnTracker tracker;
    };
    return [weak = app.weak(), keys = std::make_shared<Keys>(Keys{std::move(reader), {}})](
               const shell::KeyEvent& event) -> shell::KeyEvent {
        // The reader runs first for every event, even one that sends nothing, because its own
        // record of the key depends on seeing them all.
        if (auto state = keys->tracker.on_key(keys->reader(event))) {
            if (auto live = weak.lock()) {
                // Fails only once the event loop has ended: nobody is left
                // to dictate to.
                (void)live->emit(FN_EVENT, shell::Json{{"state", wire_name(*state)}});
            }
        }
        return event;
    };
}

namespace {

// The key the member's settings file chooses, or the default.
DictationKey member_key(const shell::App& app) {
    const auto file = settings::file_path(app.config().identifier);
    if (!file) {
        return DEFAULT_KEY;
    }
    auto values = settings::read(*file);
    auto key = values ? chosen_key(*values) : std::unexpected(values.error());
    if (!key && values) {
        key.error().message = file->string() + ", " + key.error().message;
    }
    if (!key) {
        diagnostics::log_line("Could not use the settings file, so the dictation key is " +
                                  std::string(DEFAULT_KEY.name),
                              key.error().message);
        return DEFAULT_KEY;
    }
    return *key;
}

}  // namespace

void install(const shell::App& app) {
    // For the planned macOS backend, whose AppKit key events the core already reads.
#ifdef __APPLE__
    app.add_key_monitor(key_monitor(app, read_macos_key));
#else
    // The settings are read once, here, so a key chosen later takes effect only when install runs
    // again. The reader keeps its own copy of the key.
    app.add_key_monitor(key_monitor(app, LinuxKeyReader(member_key(app))));
#endif
}

}  // namespace orvane::dictation
