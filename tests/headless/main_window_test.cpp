/*
 * Checks the life of the main window, from closing and reopening to restoring its saved state, and
 * where its links and navigations may go. The tests act through the headless shell as a member or
 * a page would, then read the outcome from the backend's records, such as its windows, journal and
 * opened URLs. State that must outlast a shell is held in a shared SavedWindows object, which has
 * to be handed to the second shell before that one launches.
 */
#include <gmock/gmock.h>

#include "headless_shell.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using testing::launched_shell;

TEST(MainWindow, CloseHidesAndReopenShowsTheSameWindowAndPage) {
    auto shell = launched_shell();
    auto& backend = shell->backend();
    // Moves off the start page, so that a window opened afresh could not pass for the kept one
    // when the URL is compared below.
    ASSERT_EQ(shell->navigate("main", "https://orvane.app/projects/7"), shell::Decision::Allow);
    ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "tray:navigate"}}));

    EXPECT_TRUE(shell->request_close("main"));  // kept, not destroyed
    const auto& window = backend.windows.at("main");
    EXPECT_FALSE(window.info.visible);

    shell->reopen();
    EXPECT_TRUE(window.info.visible);
    EXPECT_TRUE(window.info.focused);
    // Same window, same document, the page's listener still in place.
    EXPECT_EQ(backend.windows.size(), 1u);
    EXPECT_EQ(window.document_url, "https://orvane.app/projects/7");
    EXPECT_TRUE(shell->app().events().page_listens("main", "tray:navigate"));
}

TEST(MainWindow, ShowRestoresAMinimisedHiddenWindowInOrder) {
    auto shell = launched_shell();
    auto& backend = shell->backend();
    // Minimised first and then closed, the window is both minimised and hidden, so showing it has
    // two states to undo before the focus.
    shell->minimize("main");
    shell->request_close("main");
    // Drops the entries of the launch and of the two calls above, so the exact match below sees
    // only what show_main_window does.
    backend.journal.clear();

    app::show_main_window(shell->app());
    // A reference, not a copy: the checks after the second call read the window's state as it is
    // then.
    const auto& info = backend.windows.at("main").info;
    EXPECT_TRUE(info.visible && !info.minimized && info.focused);
    EXPECT_THAT(backend.journal, ElementsAre("main: unminimize", "main: show", "main: focus"));

    // On a visible, focused window the same sequence changes nothing.
    app::show_main_window(shell->app());
    EXPECT_TRUE(info.visible && !info.minimized && info.focused);
    EXPECT_EQ(backend.windows.size(), 1u);
}

TEST(MainWindow, ReopenWithNoMainWindowDoesNothing) {
    // With an empty list of startup steps no main window is opened, though the launch itself still
    // runs.
    auto shell = testing::make_shell({});
    shell->launch(app::reopen_handler);
    shell->reopen();
    EXPECT_TRUE(shell->backend().windows.empty());
    // Counted after reopen(), so an entry that reopen() wrote would show up here. The number
    // changes when the launch writes more or fewer entries.
    EXPECT_EQ(shell->backend().journal.size(), 5u);  // only the services
}

// Even the app's own https pages go to the browser when a new window is asked for. A mailto link
// loses its attach field and keeps the rest: "?subject=Hi&attach=/etc/passwd" is opened as
// "?subject=Hi". For file and smb links nothing is opened and one line on stderr says why.
TEST(MainWindow, NewWindowRequestsGoToTheBrowserExceptBlob) {
    struct Case {
        const char* url;
        shell::Decision decision;
        const char* opened;       // what the opener is handed; none: nothing
        const char* stderr_line;  // empty when nothing is written
    } cases[] = {
        {"https://docs.example.com/guide?x=1#top", shell::Decision::Deny,
         "https://docs.example.com/guide?x=1#top", ""},
        {"https://orvane.app/projects/1", shell::Decision::Deny, "https://orvane.app/projects/1",
         ""},
        {"mailto:help@orvane.app", shell::Decision::Deny, "mailto:help@orvane.app", ""},
        {"mailto:help@orvane.app?subject=Hi&attach=/etc/passwd", shell::Decision::Deny,
         "mailto:help@orvane.app?subject=Hi", ""},
        {"blob:https://orvane.app/4f1c", shell::Decision::Allow, nullptr, ""},
        {"file:///etc/passwd", shell::Decision::Deny, nullptr,
         "Could not open file:///etc/passwd in the browser: links with the scheme \"file\" are "
         "not opened outside the app\n"},
        {"smb://host/share", shell::Decision::Deny, nullptr,
         "Could not open smb://host/share in the browser: links with the scheme \"smb\" are not "
         "opened outside the app\n"},
    };
    for (const auto& c : cases) {
        // A new shell for each row keeps the opened URLs and plain windows of one case out of the
        // next one's counts.
        auto shell = launched_shell();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(shell->open_new_window("main", c.url), c.decision) << c.url;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_line) << c.url;
        if (c.opened) {
            EXPECT_THAT(shell->backend().opened_urls, ElementsAre(c.opened));
        } else {
            EXPECT_TRUE(shell->backend().opened_urls.empty()) << c.url;
        }
        // Only the allowed blob link makes a plain window; a denied request must leave none
        // behind, whether or not the browser was used.
        EXPECT_EQ(shell->plain_windows.size(), c.decision == shell::Decision::Allow ? 1u : 0u);
        // The shell window stays where it was.
        EXPECT_EQ(shell->backend().windows.at("main").documents.size(), 1u);
    }
}

TEST(MainWindow, AFailingOpenerWritesOneLineAndStillDenies) {
    auto shell = launched_shell();
    // Makes the opener report this text as its error. The decision must stay Deny, so a link that
    // the browser did not take does not end up in a window of the app instead.
    shell->backend().opener_failure = "no default browser";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shell->open_new_window("main", "https://example.com/"), shell::Decision::Deny);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not open https://example.com/ in the browser: no default browser\n");
    EXPECT_TRUE(shell->plain_windows.empty());
}

TEST(MainWindow, NavigationStaysInTheWindowButNeverReachesFiles) {
    auto shell = launched_shell();
    const auto& window = shell->backend().windows.at("main");
    EXPECT_EQ(shell->navigate("main", "https://accounts.example.com/signin"),
              shell::Decision::Allow);
    // The upper-case scheme checks that the comparison ignores case. After the refusal the window
    // still shows the page from the navigation before.
    EXPECT_EQ(shell->navigate("main", "FILE:///home/member/.ssh/id_ed25519"),
              shell::Decision::Deny);
    EXPECT_EQ(window.document_url, "https://accounts.example.com/signin");
}

TEST(MainWindow, WindowStateIsRestoredButNotVisibility) {
    auto saved = std::make_shared<shell::SavedWindows>();
    {
        auto shell = launched_shell();
        // Replaces the backend's own store with one that outlives this shell, which is destroyed
        // at the end of the block.
        shell->backend().saved_state = saved;
        auto& window = shell->backend().windows.at("main");
        window.info.inner_size = {1500, 900};
        window.position = {40, 50};
        window.info.maximized = true;
        shell->request_close("main");  // hidden at quit
        shell->app().exit(0);
    }
    ASSERT_TRUE(saved->contains("main"));

    auto shell = testing::make_shell();
    // Must be set between make_shell() and launch(): the launch opens the main window and restores
    // it from this state, so launched_shell() would be too late here.
    shell->backend().saved_state = saved;
    shell->launch(app::reopen_handler);
    const auto& window = shell->backend().windows.at("main");
    EXPECT_EQ(window.info.inner_size.width, 1500);
    EXPECT_EQ(window.position.y, 50);
    EXPECT_TRUE(window.info.maximized);
    // The window was hidden when the first shell quit, but a launch must still show it.
    EXPECT_TRUE(window.info.visible);
}

// The page may ask for the saved state again while the window is open: what
// was saved comes back, and a state the member chose since that was not
// saved is not taken away.
TEST(MainWindow, APageRestoreBringsBackTheSavedFrameAndUndoesNothingElse) {
    auto first = launched_shell();
    // Shares the first shell's store, so what that shell saves on exit is what the second one
    // reads.
    auto saved = first->backend().saved_state;
    first->backend().windows.at("main").info.inner_size = {1500, 900};
    first->backend().windows.at("main").position = {40, 50};
    first->app().exit(0);
    first->backend().pump();

    auto shell = testing::make_shell();
    shell->backend().saved_state = saved;
    shell->launch(app::reopen_handler);
    auto& window = shell->backend().windows.at("main");
    // Moves the frame away from the saved 1500 by 900 at 40, 50, so that the values checked below
    // can only come from the restore.
    window.info.inner_size = {800, 600};
    window.position = {0, 0};
    // Neither maximised nor fullscreen was set in the first shell. A restore that applied every
    // saved flag as it stands would clear both, which the last two checks rule out.
    ASSERT_TRUE(shell->app().window("main")->toggle_maximize());
    window.info.fullscreen = true;

    auto restored = shell->page_call("main", "window-state:restore-state");
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(window.info.inner_size.width, 1500);
    EXPECT_EQ(window.info.inner_size.height, 900);
    EXPECT_EQ(window.position.x, 40);
    EXPECT_EQ(window.position.y, 50);
    EXPECT_TRUE(window.info.maximized);
    EXPECT_TRUE(window.info.fullscreen);
}

}  // namespace
}  // namespace orvane
