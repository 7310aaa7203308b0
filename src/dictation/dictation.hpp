// The Fn key's state for the page, which drives dictation from that key.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/app.hpp"

namespace orvane::dictation {

enum class FnState { Down, Up, Cancel };

// "down", "up", "cancel": the state as the page receives it.
std::string_view wire_name(FnState state);

inline constexpr std::string_view FN_EVENT = "dictation:fn";
// The Fn key's key codes and its modifier bit, as the platform's key events
// carry them.
inline constexpr std::uint16_t FN_KEY_CODE = 63;
inline constexpr std::uint16_t FN_KEY_CODE_GLOBE = 179;
inline constexpr std::uint64_t FN_MODIFIER = 0x800000;

// Follows the Fn key through the application's key events and decides what
// the page hears about each.
class FnTracker {
public:
    // An Fn change sends its new state; while Fn is held, any other key down
    // or modifier change sends Cancel (Fn is used with another key); the rest
    // sends nothing.
    std::optional<FnState> on_event(const shell::KeyEvent& event);
    bool fn_held() const { return fn_held_; }

private:
    // Set from the Fn bit on each Fn change only: a release of Fn while
    // another application is active is never seen, so it stays set until the
    // next Fn change seen here.
    bool fn_held_ = false;
};

// A key monitor that sends the page "dictation:fn" {"state": …}, to every
// listener, and hands each event on unchanged: the bridge never swallows or
// alters a key.
shell::KeyMonitor key_monitor(const shell::App& app);

// Registers key_monitor() with the platform's application-local key monitor.
void install(const shell::App& app);

}  // namespace orvane::dictation
