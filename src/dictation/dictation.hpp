// The dictation key's state for the page, which drives dictation from that
// key: the Fn key on macOS; on Linux the Fn key where the keyboard reports it
// to the session, or another key the member chooses in the settings file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "result.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"

namespace orvane::dictation {

enum class FnState { Down, Up, Cancel };

// "down", "up", "cancel": the state as the page receives it.
std::string_view wire_name(FnState state);

inline constexpr std::string_view FN_EVENT = "dictation:fn";  // fixed by the product

// What a key event is to the bridge, whatever the platform's numbering.
enum class KeyRole {
    KeyDown,         // the dictation key went down
    KeyUp,           // the dictation key went up
    OtherKeyDown,    // another key went down, auto-repeats included
    ModifierChange,  // another modifier key went down or up
    Nothing,         // another key went up, or anything else
};

// Reads the platform's key events as roles.
using KeyReader = std::function<KeyRole(const shell::KeyEvent& event)>;

// Follows the dictation key through the roles of the application's key
// events and decides what the page hears about each.
class FnTracker {
public:
    // A change of the key sends its new state; while the key is held, any
    // other key down or modifier change sends Cancel (the key is used with
    // another key); the rest sends nothing.
    std::optional<FnState> on_key(KeyRole role);
    bool fn_held() const { return fn_held_; }

private:
    // Set on each change of the key only: a release while another
    // application has the focus is never seen, so it stays set until the
    // next change seen here.
    bool fn_held_ = false;
};

// ---- macOS: the Fn key's key codes and its modifier bit
inline constexpr std::uint16_t FN_KEY_CODE = 63;
inline constexpr std::uint16_t FN_KEY_CODE_GLOBE = 179;
inline constexpr std::uint64_t FN_MODIFIER = 0x800000;

// A modifier change of the Fn key is its down or up, by the Fn bit; of any
// other key, a modifier change.
KeyRole read_macos_key(const shell::KeyEvent& event);

// ---- Linux: the keys a member may choose
struct DictationKey {
    std::string_view name;  // as the settings file names it
    // The key's symbols (X keysyms), any of which is this key; 0: none.
    std::array<std::uint32_t, 2> key_symbols{};
    // A hardware key code that is this key whatever symbol the layout gives
    // it; 0: none.
    std::uint16_t key_code = 0;
};

// evdev's KEY_FN (464), as a hardware key code. Wayland sessions deliver it;
// X11 carries no key code above 255, so an X11 session never sees the key.
inline constexpr std::uint16_t FN_HARDWARE_KEY_CODE = 464 + 8;

// Keys that type nothing by themselves. The Fn key comes first, the
// default: it is the key the app's members know from macOS, and it means
// nothing to any other program, so a shortcut is never taken for the start
// of a dictation. Every other key here has a use of its own to some members:
// the right Control key in shortcuts typed with the right hand, AltGr
// (right-alt) for characters, Super for the desktop's overview.
inline constexpr std::array DICTATION_KEYS = {
    DictationKey{"fn", {0x100811d0 /* XF86Fn */}, FN_HARDWARE_KEY_CODE},
    DictationKey{"right-ctrl", {0xffe4 /* Control_R */}},
    // AltGr on the layouts that have it: held with other keys, it cancels.
    DictationKey{"right-alt", {0xffea /* Alt_R */, 0xfe03 /* ISO_Level3_Shift */}},
    DictationKey{"right-super", {0xffec /* Super_R */}},
    DictationKey{"scroll-lock", {0xff14 /* Scroll_Lock */}},
    DictationKey{"pause", {0xff13 /* Pause */}},
};
inline constexpr const DictationKey& DEFAULT_KEY = DICTATION_KEYS[0];

// The key the settings choose (settings::DICTATION_KEY), or the default when
// they name none. Errors name the line and the keys there are.
Result<DictationKey> chosen_key(const settings::Values& values);

// Reads Linux key events for one dictation key. A press of the key while it
// is down is its auto-repeat and means nothing, unless the window lost the
// focus meanwhile: the key may have gone up unseen, and this press is a new
// one.
class LinuxKeyReader {
public:
    explicit LinuxKeyReader(const DictationKey& key) : key_(key) {}
    KeyRole operator()(const shell::KeyEvent& event);

private:
    bool is_key(const shell::KeyEvent& event) const;

    DictationKey key_;
    bool down_ = false;  // its press was seen here, its release not yet
};

// A key monitor that reads each event with `reader`, sends the page
// "dictation:fn" {"state": …}, to every listener, and hands each event on
// unchanged: the bridge never swallows or alters a key.
shell::KeyMonitor key_monitor(const shell::App& app, KeyReader reader);

// Registers the key monitor for this platform's keys: on Linux, for the key
// chosen in the member's settings file, or the default when the file chooses
// none or cannot be used (a line on standard error says why).
void install(const shell::App& app);

}  // namespace orvane::dictation
