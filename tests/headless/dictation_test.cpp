/*
 * Runs scripted key events through a launched shell and checks which "dictation:fn" states,
 * "down", "cancel" and "up", come out. The scenarios are tables of events and expected states, and
 * each row gets a shell of its own. start() launches the shell and connects the listeners, keys()
 * then feeds the events and returns what was heard, and expect_delivered_to_every_page() compares
 * the record of both windows. The macOS test puts its own key monitor in place, while the Linux
 * tests use the one that the launch installs, with the key taken from the settings file.
 */
#include "dictation/dictation.hpp"

#include <gmock/gmock.h>

#include "headless_shell.hpp"
#include "scoped_variable.hpp"
#include "temp_folder.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Type = shell::KeyEvent::Type;

// The shell as the program starts it, with the member's config folder in a
// folder of the test's own; `settings` is the settings file, if any. Every
// "dictation:fn" state is heard by the shell's own listener and by the pages
// of two windows.
class Dictation : public ::testing::Test {
protected:
    // May be called again in one test: the new shell replaces the old one, so its windows have no
    // page events yet. Settings are written before the launch, which reads them; without an
    // argument, a file from an earlier call stays in the folder.
    void start(std::optional<std::string_view> settings = std::nullopt) {
        if (settings) {
            root.write("config/app.orvane.Orvane/settings.conf", *settings);
        }
        shell = testing::launched_shell();
        heard.clear();
        auto& app = shell->app();
        app.listen_any("dictation:fn", [this](const shell::Json& payload) {
            heard.push_back(payload.at("state"));
        });
        // A failed ASSERT in this helper returns from start() only; the test that called it goes
        // on.
        ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "dictation:fn"}}));
        // A page in a second window listens too: the state goes to all of them.
        ASSERT_TRUE(testing::open_second_window(app, "https://orvane.app/", {"dictation:fn"}));
    }

    // Every event passes the monitors unchanged; the states heard since the
    // last call.
    std::vector<std::string> keys(const std::vector<shell::KeyEvent>& events) {
        for (const auto& event : events) {
            EXPECT_EQ(shell->key_event(event), event);
        }
        // Hands over the states and leaves the list empty, so two calls on one shell do not add
        // up.
        return std::exchange(heard, {});
    }

    // The windows keep their events from the start of the shell, so `states` must be everything
    // sent since start(), in order, not just the result of the last keys() call.
    void expect_delivered_to_every_page(const std::vector<std::string>& states,
                                        const std::string& why) {
        std::vector<std::pair<std::string, shell::Json>> delivered;
        for (const auto& state : states) {
            delivered.emplace_back("dictation:fn", shell::Json{{"state", state}});
        }
        for (const auto* label : {"main", "second"}) {
            EXPECT_THAT(shell->backend().windows.at(label).page_events, ElementsAreArray(delivered))
                << why << " in " << label;
        }
    }

    // The order of these members matters: `config` is built from `root`, and destruction runs in
    // reverse, so the shell is gone before the variable and the folder are.
    testing::TempFolder root;
    testing::ScopedVariable config{"XDG_CONFIG_HOME", root / "config"};
    std::unique_ptr<headless::Shell> shell;
    std::vector<std::string> heard;
};

// ---- macOS: key codes and modifier bits as AppKit's events carry them.
constexpr std::uint16_t MAC_A = 0, MAC_SHIFT = 56, MAC_COMMAND = 55;
constexpr std::uint64_t FN = dictation::FN_MODIFIER, SHIFT_BIT = 0x20000, COMMAND_BIT = 0x100000;

// The flags are the state after the change: FN in them means the key went down, 0 that it was
// released.
constexpr shell::KeyEvent fn_change(std::uint64_t flags,
                                    std::uint16_t code = dictation::FN_KEY_CODE) {
    return {.type = Type::FlagsChanged, .key_code = code, .modifier_flags = flags};
}
constexpr shell::KeyEvent mac_key(Type type, std::uint16_t code, std::uint64_t flags = 0) {
    return {.type = type, .key_code = code, .modifier_flags = flags};
}

// An ordinary key cancels on its press only, a modifier on both of its changes: A pressed twice
// and Shift pressed and released both give two cancels. In the row with Fn released elsewhere, A
// arrives without the FN bit and still cancels, so the hold lasts until an Fn change says
// otherwise. Repeated Fn states are passed on, unlike a repeating key on Linux.
TEST_F(Dictation, OnMacOSTheFnStateReachesEveryListenerAndEveryKeyPassesUnchanged) {
    struct Case {
        const char* why;
        std::vector<shell::KeyEvent> events;
        std::vector<std::string> sent;
    } cases[] = {
        {"Fn alone", {fn_change(FN), fn_change(0)}, {"down", "up"}},
        {"Fn + A twice",
         {fn_change(FN), mac_key(Type::KeyDown, MAC_A, FN), mac_key(Type::KeyUp, MAC_A, FN),
          mac_key(Type::KeyDown, MAC_A, FN), mac_key(Type::KeyUp, MAC_A, FN), fn_change(0)},
         {"down", "cancel", "cancel", "up"}},
        {"Fn + Shift down and up",
         {fn_change(FN), mac_key(Type::FlagsChanged, MAC_SHIFT, FN | SHIFT_BIT),
          mac_key(Type::FlagsChanged, MAC_SHIFT, FN), fn_change(0)},
         {"down", "cancel", "cancel", "up"}},
        {"keys and modifiers without Fn",
         {mac_key(Type::KeyDown, MAC_A), mac_key(Type::KeyUp, MAC_A),
          mac_key(Type::FlagsChanged, MAC_SHIFT, SHIFT_BIT),
          mac_key(Type::FlagsChanged, MAC_SHIFT, 0),
          mac_key(Type::FlagsChanged, MAC_COMMAND, COMMAND_BIT),
          mac_key(Type::KeyDown, MAC_A, COMMAND_BIT), mac_key(Type::FlagsChanged, MAC_COMMAND, 0)},
         {}},
        {"Fn released in another app, then keys here",
         {fn_change(FN), mac_key(Type::KeyDown, MAC_A),
          mac_key(Type::FlagsChanged, MAC_SHIFT, SHIFT_BIT), fn_change(0)},
         {"down", "cancel", "cancel", "up"}},
        {"the globe key code, and repeated states",
         {fn_change(FN, dictation::FN_KEY_CODE_GLOBE), fn_change(FN), fn_change(0), fn_change(0)},
         {"down", "down", "up", "up"}},
    };
    for (const auto& c : cases) {
        start();
        // Replaces the monitor from the launch instead of adding to it, so only the macOS reader
        // sees these events, whatever platform the test runs on.
        shell->backend().key_monitors = {
            dictation::key_monitor(shell->app(), dictation::read_macos_key)};
        EXPECT_EQ(keys(c.events), c.sent) << c.why;
        expect_delivered_to_every_page(c.sent, c.why);
    }
}

// ---- Linux: hardware key codes (evdev's plus 8) and X keysyms.
struct LinuxKey {
    std::uint16_t code;
    std::uint32_t symbol;
    // Decides whether the release cancels too: while the dictation key is held, Shift down and up
    // give two cancels, A down and up give one.
    bool is_modifier = false;
};
// The codes are evdev's plus 8: A is 30 there and 38 here, right Control 97 and 105. XF86_FN has
// code 0, so only its symbol can identify it; FN_CODE_ONLY below has symbol 0, so only its code
// can.
constexpr LinuxKey XF86_FN{0, 0x100811d0}, RIGHT_CTRL{105, 0xffe4, true}, A{38, 'a'},
    SHIFT{50, 0xffe1, true}, LEFT_CTRL{37, 0xffe3, true};
// The Fn key as a Wayland session delivers it when the layout gives it no
// symbol.
constexpr LinuxKey FN_CODE_ONLY{dictation::FN_HARDWARE_KEY_CODE, 0};

constexpr shell::KeyEvent down(LinuxKey key) {
    return {.type = Type::KeyDown,
            .key_code = key.code,
            .key_symbol = key.symbol,
            .is_modifier = key.is_modifier};
}
// Built from down() so that press and release differ in nothing but the type.
constexpr shell::KeyEvent up(LinuxKey key) {
    auto event = down(key);
    event.type = Type::KeyUp;
    return event;
}
// Sends no state itself and does not end the hold, since A still cancels after it. It does make
// the next press of the dictation key count as new: down, focus lost, down, down, up gives "down",
// "down", "up", with only the last press dropped as a repeat.
constexpr shell::KeyEvent FOCUS_LOST{.type = Type::FocusLost};

// The edge cases of the bridge, for any key K.
struct LinuxCase {
    const char* why;
    std::vector<shell::KeyEvent> events;
    std::vector<std::string> sent;
};
// K must not be A, Shift or left Control, which the rows use as the other keys. Repeats differ by
// key: three presses of K in a row give one "down", but each repeated press of A cancels again. A
// release of K sends "up" even when its press was never seen here.
std::vector<LinuxCase> linux_cases(LinuxKey k) {
    return {
        {"K alone", {down(k), up(k)}, {"down", "up"}},
        {"K + A twice",
         {down(k), down(A), up(A), down(A), up(A), up(k)},
         {"down", "cancel", "cancel", "up"}},
        {"K + Shift down and up",
         {down(k), down(SHIFT), up(SHIFT), up(k)},
         {"down", "cancel", "cancel", "up"}},
        {"keys and modifiers without K",
         {down(A), up(A), down(SHIFT), up(SHIFT), down(LEFT_CTRL), down(A), up(A), up(LEFT_CTRL)},
         {}},
        {"K held long enough to repeat", {down(k), down(k), down(k), up(k)}, {"down", "up"}},
        {"A held long enough to repeat while K is held",
         {down(k), down(A), down(A), up(A), up(k)},
         {"down", "cancel", "cancel", "up"}},
        {"K released while another window has the focus, keys here, then K again",
         {down(k), FOCUS_LOST, down(A), up(A), down(SHIFT), up(SHIFT), down(k), up(k)},
         {"down", "cancel", "cancel", "cancel", "down", "up"}},
        {"K still held when the focus comes back: one new down, then its repeats",
         {down(k), FOCUS_LOST, down(k), down(k), up(k)},
         {"down", "down", "up"}},
        {"K pressed in another window and released here", {up(k)}, {"up"}},
    };
}

TEST_F(Dictation, OnLinuxTheDefaultKeyIsFnByItsSymbolOrItsKeyCode) {
    for (const LinuxKey fn : {XF86_FN, FN_CODE_ONLY}) {
        for (const auto& c : linux_cases(fn)) {
            start();
            // The monitor must come from the launch itself; this test installs none.
            ASSERT_THAT(shell->backend().key_monitors, SizeIs(1));
            EXPECT_EQ(keys(c.events), c.sent) << c.why << ", Fn " << fn.code;
            expect_delivered_to_every_page(c.sent, c.why);
        }
    }
}

TEST_F(Dictation, TheMemberChoosesAnotherKeyInTheSettingsFile) {
    for (const auto& c : linux_cases(RIGHT_CTRL)) {
        // The leading comment line checks that such lines are skipped and the setting after them
        // still counts.
        start("# the key that starts dictation\ndictation-key = right-ctrl\n");
        EXPECT_EQ(keys(c.events), c.sent) << c.why;
    }
    // The right Control key is no longer the left one's twin; Fn is an
    // ordinary key.
    start("dictation-key = right-ctrl\n");
    EXPECT_THAT(keys({down(XF86_FN), up(XF86_FN), down(LEFT_CTRL), up(LEFT_CTRL)}), IsEmpty());
    // Left Control acts here as any other modifier does, cancelling on press and on release.
    EXPECT_EQ(keys({down(RIGHT_CTRL), down(LEFT_CTRL), up(LEFT_CTRL), up(RIGHT_CTRL)}),
              (std::vector<std::string>{"down", "cancel", "cancel", "up"}));
}

TEST_F(Dictation, ASettingsFileThatCannotBeUsedLeavesFnAndSaysWhy) {
    struct Case {
        std::string_view settings;
        std::string message;
    } cases[] = {
        {"dictation-key = f13\n",
         ", line 1: \"f13\" is not a dictation key (fn, right-ctrl, right-alt, right-super, "
         "scroll-lock, pause)"},
        {"dictation-key = right-ctrl\ndictation-key = pause\n",
         ", line 2: \"dictation-key\" is set again (first on line 1)"},
        {"dictation_key = right-ctrl\n", ", line 1 is neither \"name = value\" nor a comment"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // The message is written during the launch, so the capture has to be around start().
        start(c.settings);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Could not use the settings file, so the dictation key is fn: " +
                           (root / "config/app.orvane.Orvane/settings.conf").string() + c.message +
                           "\n")
            << c.settings;
        // Right Control adds no states, which shows that nothing from the rejected file was
        // applied.
        EXPECT_EQ(keys({down(XF86_FN), up(XF86_FN), down(RIGHT_CTRL), up(RIGHT_CTRL)}),
                  (std::vector<std::string>{"down", "up"}))
            << c.settings;
    }
    // A folder where the file should be cannot be read either.
    std::filesystem::remove(root / "config/app.orvane.Orvane/settings.conf");
    std::filesystem::create_directory(root / "config/app.orvane.Orvane/settings.conf");
    ::testing::internal::CaptureStderr();
    // Called without settings, because a folder now has the file's name and the text could not be
    // written there.
    start();
    EXPECT_THAT(
        ::testing::internal::GetCapturedStderr(),
        HasSubstr("so the dictation key is fn: " +
                  (root / "config/app.orvane.Orvane/settings.conf").string() + " is not a file"));
}

}  // namespace
}  // namespace orvane
