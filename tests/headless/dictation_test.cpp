/*
 * Plays short key sequences through a dictation monitor and compares the states it emits with the
 * list written beside each sequence. Each case starts a new shell, installs the monitor, registers
 * one native listener and two pages, and only then sends keys, since a listener added later would
 * miss the first state. The states must reach the three listeners in the same order, and each key
 * must come back as it went in.
 */
#include "dictation/dictation.hpp"

#include <gmock/gmock.h>

#include "fixture.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Type = shell::KeyEvent::Type;

// Key codes and modifier bits as the platform's key events carry them.
constexpr std::uint16_t A = 0, SHIFT = 56, COMMAND = 55;
constexpr std::uint64_t FN = dictation::FN_MODIFIER, SHIFT_BIT = 0x20000, COMMAND_BIT = 0x100000;

// The flags are the modifiers held after the change, so FN means Fn went down and 0 means it was
// released.
constexpr shell::KeyEvent fn_change(std::uint64_t flags,
                                    std::uint16_t code = dictation::FN_KEY_CODE) {
    return {Type::FlagsChanged, code, flags};
}
constexpr shell::KeyEvent key(Type type, std::uint16_t code, std::uint64_t flags = 0) {
    return {type, code, flags};
}

TEST(Dictation, NothingIsInstalledOnThisPlatform) {
    auto shell = testing::launched_shell();
    EXPECT_THAT(shell->backend().key_monitors, IsEmpty());
}

// The cancels follow a remembered Fn press, not the flags of each key: in the case released in
// another app, A and Shift carry no FN bit and still give two cancels. Repeats are not merged
// either, so two presses in a row give "down" twice.
TEST(Dictation, TheFnStateReachesEveryListenerAndEveryKeyPassesUnchanged) {
    struct Case {
        const char* why;
        std::vector<shell::KeyEvent> events;
        std::vector<std::string> sent;
    } cases[] = {
        {"Fn alone", {fn_change(FN), fn_change(0)}, {"down", "up"}},
        {"Fn + A twice",
         {fn_change(FN), key(Type::KeyDown, A, FN), key(Type::KeyUp, A, FN),
          key(Type::KeyDown, A, FN), key(Type::KeyUp, A, FN), fn_change(0)},
         {"down", "cancel", "cancel", "up"}},
        {"Fn + Shift down and up",
         {fn_change(FN), key(Type::FlagsChanged, SHIFT, FN | SHIFT_BIT),
          key(Type::FlagsChanged, SHIFT, FN), fn_change(0)},
         {"down", "cancel", "cancel", "up"}},
        {"keys and modifiers without Fn",
         {key(Type::KeyDown, A), key(Type::KeyUp, A), key(Type::FlagsChanged, SHIFT, SHIFT_BIT),
          key(Type::FlagsChanged, SHIFT, 0), key(Type::FlagsChanged, COMMAND, COMMAND_BIT),
          key(Type::KeyDown, A, COMMAND_BIT), key(Type::FlagsChanged, COMMAND, 0)},
         {}},
        {"Fn released in another app, then keys here",
         {fn_change(FN), key(Type::KeyDown, A), key(Type::FlagsChanged, SHIFT, SHIFT_BIT),
          fn_change(0)},
         {"down", "cancel", "cancel", "up"}},
        {"the globe key code, and repeated states",
         {fn_change(FN, dictation::FN_KEY_CODE_GLOBE), fn_change(FN), fn_change(0), fn_change(0)},
         {"down", "down", "up", "up"}},
    };
    for (const auto& c : cases) {
        auto shell = testing::launched_shell();
        auto& app = shell->app();
        // Launching installs no monitor here, as the test above checks, so the case adds the one
        // it exercises.
        shell->backend().key_monitors.push_back(dictation::key_monitor(app));
        std::vector<std::string> heard;
        app.listen_any("dictation:fn",
                       [&](const shell::Json& payload) { heard.push_back(payload.at("state")); });
        ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "dictation:fn"}}));
        // A page in a second window listens too: the state goes to all of them.
        shell::WindowSettings second;
        second.label = "second";
        second.url = "https://orvane.app/";
        ASSERT_TRUE(app.create_window(second));
        app.events().listen_page("second", "dictation:fn");

        for (const auto& event : c.events) {
            EXPECT_EQ(shell->key_event(event), event) << c.why;
        }

        // "Fn + A twice" sends six events but expects four states, so two of the four A events
        // must stay silent.
        EXPECT_EQ(heard, c.sent) << c.why;
        std::vector<std::pair<std::string, shell::Json>> delivered;
        for (const auto& state : c.sent) {
            delivered.emplace_back("dictation:fn", shell::Json{{"state", state}});
        }
        for (const auto* label : {"main", "second"}) {
            // The comparison covers order and count, so a case with no expected states also
            // requires that the page received no events.
            EXPECT_THAT(shell->backend().windows.at(label).page_events, ElementsAreArray(delivered))
                << c.why << " in " << label;
        }
    }
}

}  // namespace
}  // namespace orvane
