/*
 * Drives the tray through the headless shell: page events and menu choices go in, and the menus,
 * page events, exits and restarts that the backend recorded are compared. A summary emitted by a
 * page is parsed and stored in TrayState, and a rebuild then appends a new menu to the tray's
 * record and replaces the table that link ids index. Rebuilds asked for on another thread wait
 * until the backend is pumped on the main thread. Since launching already builds one menu, the
 * expected menu counts start from one.
 */
#include "tray/tray.hpp"

#include <gmock/gmock.h>

#include <thread>

#include "headless_shell.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::launched_shell;
using testing::make_shell;
using PageEvent = std::pair<std::string, shell::Json>;

// The extra pair of braces round each row makes a list of one row. The running row's href is a
// full URL where the other two are paths, which is what gets it refused.
const shell::Json ONE_OF_EACH = {
    {"needsYou", {{{"title", "Fix the build"}, {"project", "Core"}, {"href", "/s/1"}}}},
    {"running", {{{"title", "Nightly"}, {"project", "Ops"}, {"href", "https://evil.example/"}}}},
    {"projects", {{{"name", "Core"}, {"href", "/p/core"}}}},
};

// The refused row keeps its place in the menu but takes no number, so the link ids run 0, 1 over
// the accepted rows and "Core" is link:1. With a summary new-session stands in square brackets; in
// the menu built without one it stands in round ones.
const std::string ONE_OF_EACH_MENU =
    "[new-session] New Chat Session…\n"
    "[open] Open Orvane\n"
    "----\n"
    "() Needs you\n"
    "[link:0] Fix the build  ·  Core {icon 32x32}\n"
    "----\n"
    "() Running\n"
    "[link:refused] Nightly  ·  Ops {icon 32x32}\n"
    "----\n"
    "> Projects\n"
    "  [link:1] Core\n"
    "----\n"
    "[check-updates] Check for Updates…\n"
    "----\n"
    "[quit] Quit Orvane\n";

// Takes the same way as a page's own emit. An ASSERT leaves only this helper, so after a failure
// here the calling test goes on.
void send_summary(headless::Shell& shell, const shell::Json& payload) {
    auto sent =
        shell.page_call("main", "event:emit", {{"event", "tray:summary"}, {"payload", payload}});
    ASSERT_TRUE(sent) << sent.error().message;
}

// The record grows by one menu per build, oldest first, so its size counts the builds and front()
// is the menu made by the install. Throws if no tray called "main" exists.
const std::vector<shell::Menu>& menus(headless::Shell& shell) {
    return shell.backend().trays.at("main").menus;
}

std::string last_menu(headless::Shell& shell) {
    return shell::to_text(menus(shell).back());
}

// Needs the tray installed, or there is no state to dereference. It reads the value directly and
// not through with(), so call it when no other thread is changing the state.
tray::TrayState& tray_state(headless::Shell& shell) {
    return shell.app().state<tray::TrayState>()->value;
}

TEST(Tray, InstallShowsTheRingAndTheFirstMenu) {
    auto shell = launched_shell();
    const auto& record = shell->backend().trays.at("main");
    EXPECT_EQ(record.settings.tooltip, "Orvane");
    EXPECT_TRUE(record.settings.icon_is_template);
    const image::Rgba& icon = record.settings.icon;
    ASSERT_EQ(icon.width, 128u);
    ASSERT_EQ(icon.height, 128u);
    auto pixel = [&](int x, int y) {
        // Four bytes per pixel, row by row: (64, 20) starts at (20 * 128 + 64) * 4 = 10496. The
        // size checks above keep this index inside the buffer.
        const auto* p = &icon.pixels[(y * 128 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // A black ring, about 104 across with a 16-pixel stroke, on nothing.
    EXPECT_EQ(pixel(64, 20), (std::vector<int>{0, 0, 0, 255}));
    // With its centre at 64 and an outer radius of 52, the stroke lies between 36 and 52 from the
    // centre. This point and the one before are 44 away, in the middle of it; (64, 8) is 56 away,
    // just outside.
    EXPECT_EQ(pixel(108, 64), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(64, 64)[3], 0);
    EXPECT_EQ(pixel(64, 8)[3], 0);
    EXPECT_EQ(pixel(0, 0)[3], 0);

    ASSERT_EQ(menus(*shell).size(), 1u);
    EXPECT_EQ(last_menu(*shell),
              "(new-session) New Chat Session…\n"
              "[open] Open Orvane\n"
              "----\n"
              "[check-updates] Check for Updates…\n"
              "----\n"
              "[quit] Quit Orvane\n");
    EXPECT_FALSE(tray_state(*shell).summary);
    EXPECT_TRUE(tray_state(*shell).links.empty());
    // Launching runs no update check here, so the status is still the initial one.
    EXPECT_EQ(shell->app().state<updates::UpdateStatus>()->value,
              updates::UpdateStatus(updates::Idle{}));
}

TEST(Tray, AnIconThatDoesNotDecodeFailsTheInstall) {
    auto shell = make_shell();
    // The bytes open with the PNG signature, so the failure comes from what follows it. The shell
    // is not launched, as a launch would already have installed a tray and the check for none
    // below could not hold.
    auto installed = tray::install(shell->app(), app::show_main_window, "\x89PNG\r\n\x1a\n broken");
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error().message, HasSubstr("the tray icon does not decode"));
    EXPECT_TRUE(shell->backend().trays.empty());
}

TEST(Tray, EachAcceptedSummaryRebuildsOnce) {
    auto shell = launched_shell();
    send_summary(*shell, ONE_OF_EACH);
    ASSERT_EQ(menus(*shell).size(), 2u);
    EXPECT_EQ(last_menu(*shell), ONE_OF_EACH_MENU);
    // Only accepted links are stored, in menu order; the refused one leaves no gap.
    EXPECT_EQ(tray_state(*shell).links, (tray::LinkTable{"/s/1", "/p/core"}));

    // The same summary again is not compared with the last one.
    send_summary(*shell, ONE_OF_EACH);
    ASSERT_EQ(menus(*shell).size(), 3u);
    EXPECT_EQ(last_menu(*shell), ONE_OF_EACH_MENU);

    // Null takes the summary away again.
    send_summary(*shell, nullptr);
    ASSERT_EQ(menus(*shell).size(), 4u);
    // Not merely similar: the menu is the same text as the one built by the install.
    EXPECT_EQ(last_menu(*shell), shell::to_text(menus(*shell).front()));
    EXPECT_FALSE(tray_state(*shell).summary);
    EXPECT_TRUE(tray_state(*shell).links.empty());
}

TEST(Tray, ARejectedSummaryChangesNothing) {
    auto shell = launched_shell();
    send_summary(*shell, ONE_OF_EACH);
    // A copy, to be compared after each rejected payload.
    const tray::TrayState before = tray_state(*shell);

    struct Case {
        shell::Json payload;
        std::string line;
    };
    // Null is accepted for the whole summary but not for a list inside it. Each line ends with the
    // path to the fault, where $ is the payload itself and [0] the first row.
    const Case cases[] = {
        {{{"needsYou", nullptr}},
         "Ignoring a tray summary that does not parse: invalid type for field \"needsYou\" of "
         "struct Summary: found null, expected a list of struct SessionRow at $.needsYou\n"},
        {{{"projects", {{{"name", "Core"}}}}},
         "Ignoring a tray summary that does not parse: missing field \"href\" of struct "
         "ProjectRow at $.projects[0]\n"},
        {"{}",  // a string, not an object
         "Ignoring a tray summary that does not parse: invalid type: found a string, expected "
         "struct Summary or null at $\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        send_summary(*shell, c.payload);
        // The emit itself succeeds even for a rejected payload; the reason goes to stderr.
        // Comparing the whole text also shows that nothing else was written.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        // One menu from the install and one from the accepted summary.
        EXPECT_EQ(menus(*shell).size(), 2u);
        EXPECT_EQ(tray_state(*shell).summary, before.summary);
        EXPECT_EQ(tray_state(*shell).links, before.links);
    }
}

// The page's own text, as the bridge posts it: a list given twice is not
// taken for either of its values.
TEST(Tray, ASummaryThatGivesAListTwiceChangesNothing) {
    auto shell = launched_shell();
    send_summary(*shell, ONE_OF_EACH);
    const tray::TrayState before = tray_state(*shell);
    // Sent as raw text, because a Json object built in code could not carry the same key twice.
    auto answer = shell->page_message(
        "main", R"({"id":3,"op":"event:emit","args":{"event":"tray:summary","payload":)"
                R"({"projects":[{"name":"A","href":"/a"}],"projects":[]}}})");
    ASSERT_TRUE(answer);
    // The message does get an answer, and that answer holds the error. The request is turned down
    // as a whole, so the tray's listener has nothing to parse.
    ASSERT_FALSE(answer->result);
    EXPECT_EQ(answer->result.error().message,
              "the request gives the key \"projects\" twice in one object");
    EXPECT_EQ(menus(*shell).size(), 2u);
    EXPECT_EQ(tray_state(*shell).summary, before.summary);
}

TEST(Tray, SummariesFromAnotherThreadRebuildOnTheMainThread) {
    auto shell = launched_shell();
    shell::Json first = ONE_OF_EACH;
    shell::Json second = {{"projects", {{{"name", "Later"}, {"href", "/p/later"}}}}};
    // The app handle and both payloads are captured by value, so the thread shares no local
    // variable with the test.
    std::thread page_events([app = shell->app(), first, second] {
        EXPECT_TRUE(app.emit("tray:summary", first));
        EXPECT_TRUE(app.emit("tray:summary", second));
    });
    // Joined before the state is read, so both emits have finished and the second summary has
    // replaced the first.
    page_events.join();
    // Stored at once, built only when the main thread runs the tasks.
    EXPECT_EQ(tray_state(*shell).summary->projects[0].name, "Later");
    EXPECT_EQ(menus(*shell).size(), 1u);

    // One task was queued per summary, although both will build the same menu.
    EXPECT_EQ(shell->backend().pump(), 2u);
    ASSERT_EQ(menus(*shell).size(), 3u);
    // Each task builds from the summary current when it runs.
    EXPECT_EQ(shell::to_text(menus(*shell)[1]), last_menu(*shell));
    EXPECT_THAT(last_menu(*shell), HasSubstr("  [link:0] Later\n"));
    EXPECT_EQ(tray_state(*shell).links, (tray::LinkTable{"/p/later"}));
}

TEST(Tray, AStatusChangeRebuildsWithTheCurrentRows) {
    auto shell = launched_shell();
    send_summary(*shell, ONE_OF_EACH);
    shell->app().state<updates::UpdateStatus>()->with(
        [](updates::UpdateStatus& status) { status = updates::Ready{"1.4.0"}; });
    // Called away from the main thread, rebuild only queues the work, so the count stays at 2
    // until the pump.
    std::thread([app = shell->app()] { tray::rebuild(app); }).join();
    EXPECT_EQ(menus(*shell).size(), 2u);
    shell->backend().pump();
    ASSERT_EQ(menus(*shell).size(), 3u);
    EXPECT_THAT(last_menu(*shell), HasSubstr("[link:0] Fix the build  ·  Core {icon 32x32}\n"));
    EXPECT_THAT(last_menu(*shell), HasSubstr("----\n[restart] Restart to Update to 1.4.0\n----\n"));
}

TEST(Tray, WithoutItsRecordsARebuildSaysWhy) {
    auto steps = testing::startup_steps_without_checks();
    // Without this step nothing registers the tray state, while the rest of start-up still runs.
    std::erase_if(steps, [](const app::StartupStep& s) { return s.id == app::Step::InstallTray; });
    auto shell = make_shell(std::move(steps));
    shell->launch(app::reopen_handler);
    ::testing::internal::CaptureStderr();
    // Called on the main thread, so the build is tried at once, without a pump. The missing state
    // is reported as a line on stderr.
    tray::rebuild(shell->app());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not build the tray menu: the tray state is not registered\n");
}

TEST(Tray, ChosenItemsActOnTheMainWindow) {
    struct Case {
        std::string id;
        bool shown;
        std::vector<PageEvent> main_events;
    };
    // The two links index the table {"/s/1", "/p/core"}, so link:2 is one past its end. The last
    // three ids would reach a row if case were ignored or the number read loosely: "00" as 0, "+1"
    // as 1.
    const Case cases[] = {
        {"link:0", true, {{"tray:navigate", "/s/1"}}},
        {"link:1", true, {{"tray:navigate", "/p/core"}}},
        {"new-session", true, {{"tray:new-session", nullptr}}},
        {"open", true, {}},
        // The refused row's id, an id of no menu, and spellings of a table's
        // id that are not its id.
        {"link:refused", false, {}},
        {"link:2", false, {}},
        {"LINK:0", false, {}},
        {"link:00", false, {}},
        {"link:+1", false, {}},
    };
    // A fresh shell for each case, so neither events nor visibility carry over from the one
    // before.
    for (const auto& c : cases) {
        auto shell = launched_shell();
        auto& app = shell->app();
        send_summary(*shell, ONE_OF_EACH);
        for (const char* event : {"tray:navigate", "tray:new-session"}) {
            ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", event}}));
        }
        // A second window whose page listens too must hear nothing.
        ASSERT_TRUE(testing::open_second_window(app, "https://orvane.app/settings",
                                                {"tray:navigate", "tray:new-session"}));
        // Starting hidden makes the visibility check below mean something: only the chosen item
        // can have brought the window back.
        shell->request_close("main");  // hidden, not closed

        std::vector<bool> shown_when_emitted;
        for (const char* event : {"tray:navigate", "tray:new-session"}) {
            // Runs while the event is being emitted, so it notes whether the window was already
            // showing at that moment.
            app.listen_any(event, [&](const shell::Json&) {
                shown_when_emitted.push_back(shell->backend().windows.at("main").info.visible);
            });
        }
        shell->backend().trays.at("main").settings.on_menu_event(c.id);

        const auto& main = shell->backend().windows.at("main");
        EXPECT_EQ(main.info.visible, c.shown) << c.id;
        EXPECT_EQ(main.info.focused, c.shown) << c.id;
        EXPECT_EQ(main.page_events, c.main_events) << c.id;
        EXPECT_TRUE(shell->backend().windows.at("second").page_events.empty()) << c.id;
        // One true for each expected event: the window has to be shown before the page is told.
        // With no events expected, both sides are empty.
        EXPECT_EQ(shown_when_emitted, std::vector<bool>(c.main_events.size(), true)) << c.id;
        EXPECT_FALSE(shell->backend().exit_code) << c.id;
    }
}

TEST(Tray, QuitExitsAndRestartNeedsAnInstalledUpdate) {
    auto shell = launched_shell();
    auto& on_menu_event = shell->backend().trays.at("main").settings.on_menu_event;
    on_menu_event("quit");
    EXPECT_EQ(shell->backend().exit_code, 0);
    EXPECT_EQ(shell->backend().restarts, 0);

    // In each of these states no update is installed, so a restart chosen from a stale menu must
    // be ignored.
    for (updates::UpdateStatus status :
         {updates::UpdateStatus(updates::Idle{}), updates::UpdateStatus(updates::Checking{}),
          updates::UpdateStatus(updates::UpToDate{}), updates::UpdateStatus(updates::Failed{})}) {
        auto idle = launched_shell();
        idle->app().state<updates::UpdateStatus>()->value = status;
        idle->backend().trays.at("main").settings.on_menu_event("restart");
        EXPECT_EQ(idle->backend().restarts, 0) << status.index();
        EXPECT_FALSE(idle->backend().exit_code) << status.index();
    }

    auto ready = launched_shell();
    ready->app().state<updates::UpdateStatus>()->value = updates::Ready{"1.4.0"};
    ready->backend().trays.at("main").settings.on_menu_event("restart");
    EXPECT_EQ(ready->backend().restarts, 1);
    // A restart also ends the process, with status 0; the restart count is what tells it from
    // quitting.
    EXPECT_EQ(ready->backend().exit_code, 0);
}

}  // namespace
}  // namespace orvane
