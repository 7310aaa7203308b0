// The update status, its page protocol and the scheduling of checks, on the
// headless shell with an update sequence and a clock of the test's own. The
// sequence against a real feed is in the network suite.
#include <gmock/gmock.h>

#include <future>
#include <mutex>
#include <thread>

#include "headless_shell.hpp"
#include "manual_clock.hpp"
#include "tray/tray.hpp"
#include "updates/checks.hpp"
#include "updates/status.hpp"

namespace orvane {
namespace {

using testing::launched_shell;
using testing::ManualClock;
using namespace std::chrono_literals;

// An update sequence that answers from a script, one outcome per call, and
// an administrator step that records its calls and answers as told.
struct ScriptedFeed {
    // Guards the script, the counters and the recorded installs, which checks and installations on
    // other threads use while the test thread reads them.
    std::mutex mutex;
    // Used up in order, one per call. A call beyond the last makes at() throw, so a script must
    // cover the checks a test expects.
    std::vector<Result<updates::Outcome>> outcomes;
    int calls = 0;
    std::vector<updates::KeptRelease> installs;
    std::function<Result<void>()> install_answer = [] { return Result<void>{}; };

    // Both functions keep a pointer to this feed, so it has to outlive the shell that holds the
    // settings. The tests declare the feed first for that reason: locals are destroyed in reverse
    // order.
    updates::RoadSettings road(std::shared_ptr<updates::Clock> clock,
                               bool package_managed = false) {
        return {
            .run_update =
                [this](const shell::App&) {
                    std::lock_guard lock(mutex);
                    const auto outcome = outcomes.at(static_cast<std::size_t>(calls));
                    ++calls;
                    return outcome;
                },
            .install_with_rights =
                [this](const updates::KeptRelease& release) {
                    // The answer is copied under the lock and called after it is released. Some
                    // answers block until the test fulfils a promise; with the mutex still held,
                    // count() and install_count() would block along with them.
                    std::function<Result<void>()> answer;
                    {
                        std::lock_guard lock(mutex);
                        installs.push_back(release);
                        answer = install_answer;
                    }
                    return answer();
                },
            .clock = std::move(clock),
            .package_managed = package_managed,
        };
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::size_t install_count() {
        std::lock_guard lock(mutex);
        return installs.size();
    }
};

std::unique_ptr<headless::Shell> shell_with(ScriptedFeed& feed,
                                            std::shared_ptr<updates::Clock> clock,
                                            bool package_managed = false) {
    auto shell = testing::make_shell();
    // Registered before launch, so the scripted road is already in place when the start-up steps
    // run.
    shell->app().manage(
        updates::UpdateRoad{.settings = feed.road(std::move(clock), package_managed)});
    shell->launch(app::reopen_handler);
    return shell;
}

// A check may not run on the main thread, which here is the test's own. The async policy forces a
// separate thread, and get() waits for it, so the check has ended on return and capturing app by
// reference is sound.
void check_on_a_worker(const shell::App& app) {
    std::async(std::launch::async, [&] { updates::check_for_update(app); }).get();
}

// Pumps the main thread until the road's installation has ended.
void settle(headless::Shell& shell) {
    // Pumping inside the loop lets work that the installation posts to the main thread run while
    // it is still busy. The loop has no time limit: whatever holds the install answer back must be
    // released before this is called.
    while (shell.app().state<updates::UpdateRoad>()->with(
        [](const updates::UpdateRoad& road) { return road.busy; })) {
        shell.backend().pump();
        std::this_thread::sleep_for(1ms);
    }
    // Once more, for tasks posted between the last pump in the loop and the moment busy was
    // cleared.
    shell.backend().pump();
}

std::string last_menu(headless::Shell& shell) {
    // Status changes may only have queued their rebuild, so the queue is emptied before the newest
    // menu is read.
    shell.backend().pump();
    return shell::to_text(shell.backend().trays.at("main").menus.back());
}

// The scripted administrator step records this release for comparison and opens none of its paths.
const updates::KeptRelease KEPT{.version = "1.4.0",
                                .archive = "/cache/orvane-1.4.0.tar.gz",
                                .signature = "/cache/orvane-1.4.0.tar.gz.sig",
                                .app_folder = "/usr/local/lib/orvane"};

std::vector<std::pair<std::string, shell::Json>> page_events(headless::Shell& shell) {
    return shell.backend().windows.at("main").page_events;
}

std::size_t menus(headless::Shell& shell) {
    return shell.backend().trays.at("main").menus.size();
}

TEST(UpdateStatus, OnlyTheMainWindowHearsOfAnInstalledUpdateAndOnlyWhenReady) {
    auto shell = launched_shell();
    auto& app = shell->app();
    ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "desktop:update-ready"}}));
    // A page in a second window listens too. A request that comes from
    // elsewhere than the main page is answered in the main window as well.
    ASSERT_TRUE(
        testing::open_second_window(app, "https://orvane.app/settings", {"desktop:update-ready"}));
    // Emitted through the app and not by the main page. The payload is arbitrary: the answer
    // depends on the status alone.
    const auto ask_from_elsewhere = [&] { ASSERT_TRUE(app.emit("desktop:update-status", {1, 2})); };

    // The status is still the initial one, so neither request may be answered.
    ASSERT_TRUE(shell->page_call("main", "event:emit", {{"event", "desktop:update-status"}}));
    ask_from_elsewhere();
    shell->backend().pump();
    EXPECT_TRUE(page_events(*shell).empty()) << "no check has run: no answer at all";

    // The change to Ready announces itself, without any page asking; this is the first of the
    // twelve events counted below.
    updates::set_status(app, updates::Ready{"1.4.0"});
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(shell->page_call("main", "event:emit",
                                     {{"event", "desktop:update-status"}, {"payload", {1, 2}}}));
    }
    ask_from_elsewhere();
    shell->backend().pump();
    const std::pair<std::string, shell::Json> ready{"desktop:update-ready", {{"version", "1.4.0"}}};
    // 1 + 10 + 1 = 12 identical events, none of them carrying anything from the requests'
    // payloads.
    EXPECT_EQ(page_events(*shell), std::vector(12, ready))
        << "one at Ready, ten on the main page's request, one on the other";
    EXPECT_TRUE(shell->backend().windows.at("second").page_events.empty());
}

TEST(UpdateStatus, EveryChangeRebuildsTheTrayOnce) {
    auto shell = launched_shell();
    // Taken after launch, so the menu built by the install is not counted.
    const auto before = menus(*shell);
    for (updates::UpdateStatus next :
         {updates::UpdateStatus{updates::Checking{}}, updates::UpdateStatus{updates::Failed{}},
          updates::UpdateStatus{updates::Checking{}}, updates::UpdateStatus{updates::UpToDate{}}}) {
        updates::set_status(shell->app(), next);
    }
    shell->backend().pump();
    // The four rebuilds were queued one by one and are not merged, and the second Checking counts
    // like the first.
    EXPECT_EQ(menus(*shell), before + 4);
}

TEST(UpdateStatus, APageRestartsTheAppOnlyOnceAnUpdateIsInstalled) {
    auto shell = launched_shell();
    auto& app = shell->app();
    for (updates::UpdateStatus status :
         {updates::UpdateStatus{updates::Idle{}}, updates::UpdateStatus{updates::Checking{}},
          updates::UpdateStatus{updates::UpToDate{}}, updates::UpdateStatus{updates::Failed{}}}) {
        // The request is sent and pumped in each state, so a restart wrongly queued in one of them
        // would show in the count after the loop.
        updates::set_status(app, status);
        ASSERT_TRUE(shell->page_call("main", "event:emit", {{"event", "desktop:update-restart"}}));
        shell->backend().pump();
    }
    EXPECT_EQ(shell->backend().restarts, 0);

    updates::set_status(app, updates::Ready{"1.4.0"});
    ASSERT_TRUE(shell->page_call("main", "event:emit", {{"event", "desktop:update-restart"}}));
    EXPECT_EQ(shell->backend().restarts, 0) << "posted to the main thread, not run in the listener";
    shell->backend().pump();
    EXPECT_EQ(shell->backend().restarts, 1);
}

TEST(UpdateChecks, ACheckMovesTheStatusAndAFailedOneIsFollowedByAFreshCheck) {
    ScriptedFeed feed;
    // One outcome for each of the first three checks: a failure, nothing newer, an installed
    // update.
    feed.outcomes = {fail(ErrorKind::Feed, "the feed is down"), updates::NothingNewer{},
                     updates::Installed{"1.4.0"}};
    auto shell = shell_with(feed, std::make_shared<ManualClock>());
    auto& app = shell->app();

    ::testing::internal::CaptureStderr();
    // The reason for the failure goes to stderr; the Failed status compared below carries no note.
    check_on_a_worker(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Update check failed: the feed is down\n");
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Failed{}});
    check_on_a_worker(app);
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::UpToDate{}});
    check_on_a_worker(app);
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Ready{"1.4.0"}});
    EXPECT_THAT(last_menu(*shell), ::testing::HasSubstr("Restart to Update to 1.4.0"));

    // Ready is final: no further check reaches the sequence.
    check_on_a_worker(app);
    // Four checks were made but only three reached the feed. A fourth call would have run past the
    // end of the script.
    EXPECT_EQ(feed.count(), 3);
    EXPECT_EQ(feed.install_count(), 0u);
}

TEST(UpdateChecks, ARootOwnedInstallIsOfferedAndOnlyTheMembersClickAsksForRights) {
    ScriptedFeed feed;
    // These serve the four automatic checks below: the offer, the failure, the offer again, and
    // the check after the dismissed prompt. Clicks on the install item go to install_answer and
    // use up none of them.
    feed.outcomes = {updates::AwaitingRights{KEPT}, fail(ErrorKind::Feed, "the feed is down"),
                     updates::AwaitingRights{KEPT}, updates::AwaitingRights{KEPT}};
    auto shell = shell_with(feed, std::make_shared<ManualClock>());
    auto& app = shell->app();
    ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "desktop:update-ready"}}));

    check_on_a_worker(app);
    ::testing::internal::CaptureStderr();
    check_on_a_worker(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Update check failed: the feed is down\n");
    // Compare the test above, where the same failure with nothing on offer led to Failed.
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Offered{"1.4.0"}})
        << "a failed check keeps the verified release on offer";
    check_on_a_worker(app);
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Offered{"1.4.0"}});
    EXPECT_EQ(feed.install_count(), 0u) << "automatic checks never ask for rights";
    EXPECT_THAT(last_menu(*shell),
                ::testing::HasSubstr("[install-update] Install Update to 1.4.0…"));
    EXPECT_TRUE(page_events(*shell).empty()) << "the page hears nothing until it is installed";

    // The member dismisses the prompt: one line, and the offer stays.
    std::promise<void> dismiss;
    // The future is shared because std::function needs a callable that can be copied. It is set
    // without the lock, as no installation is running yet.
    feed.install_answer = [dismissed = dismiss.get_future().share()] {
        dismissed.wait();
        return Result<void>(fail(ErrorKind::Install, "the administrator prompt was dismissed"));
    };
    ::testing::internal::CaptureStderr();
    // This returns although the answer is still waiting for the promise, which is fulfilled only
    // further down. Run on the main thread, the administrator step would hang the test here.
    tray::handle_menu_event(app, app::show_main_window, "install-update");
    // The wait keeps the installation in this state long enough to be seen; without the promise it
    // could already be over.
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Installing{"1.4.0"}});
    dismiss.set_value();
    settle(*shell);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Update not installed: the administrator prompt was dismissed\n");
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Offered{"1.4.0"}});
    check_on_a_worker(app);
    // The one call is the dismissed prompt. The check just made found the same release and left it
    // on offer.
    EXPECT_EQ(feed.install_count(), 1u) << "nothing asks again by itself";

    // The second click: while the administrator step waits, the main
    // thread answers the page and the tray.
    std::promise<void> approve;
    auto approved = approve.get_future().share();
    // Replaced only after settle has seen the first installation end, so no other thread is
    // reading the old answer.
    feed.install_answer = [approved] {
        approved.wait();
        return Result<void>{};
    };
    tray::handle_menu_event(app, app::show_main_window, "install-update");
    // The status is already Installing when this click arrives, so it starts no second
    // installation.
    tray::handle_menu_event(app, app::show_main_window, "install-update");
    EXPECT_THAT(last_menu(*shell),
                ::testing::HasSubstr("(install-update) Installing Update to 1.4.0…"));
    auto name = shell->page_call("main", "app:get-name", nullptr);
    EXPECT_TRUE(name) << "the page is answered while the prompt is up";
    // Must come before settle, which would otherwise wait for ever on the blocked administrator
    // step.
    approve.set_value();
    settle(*shell);
    // One call from the dismissed prompt and one from this approval.
    EXPECT_EQ(feed.install_count(), 2u) << "a second click while installing does nothing";
    EXPECT_EQ(feed.installs.back(), KEPT);
    // Exactly one event over the whole test: neither the offers nor the dismissed attempt told the
    // page anything.
    EXPECT_THAT(page_events(*shell), ::testing::ElementsAre(std::pair<std::string, shell::Json>{
                                         "desktop:update-ready", {{"version", "1.4.0"}}}));
    EXPECT_THAT(last_menu(*shell), ::testing::HasSubstr("Restart to Update to 1.4.0"));
}

TEST(UpdateChecks, AFolderNothingCanWriteFailsOncePerVersionWithANoteInTheTray) {
    ScriptedFeed feed;
    const updates::CannotInstall unwritable{"1.4.0",
                                            "/usr/lib/orvane is on a read-only file system"};
    // The first two outcomes name the same version and the third a newer one, so three checks
    // should write two lines.
    feed.outcomes = {unwritable, unwritable, updates::CannotInstall{"1.5.0", "again"}};
    auto shell = shell_with(feed, std::make_shared<ManualClock>());
    auto& app = shell->app();

    ::testing::internal::CaptureStderr();
    check_on_a_worker(app);
    check_on_a_worker(app);
    check_on_a_worker(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Update check failed: /usr/lib/orvane is on a read-only file system\n"
              "Update check failed: again\n");
    // The reason with the folder goes to stderr only. The status, and with it the tray, carries a
    // general note that is the same for both versions.
    EXPECT_EQ(
        updates::status(app),
        updates::UpdateStatus{updates::Failed{"Updates must come from the system's own tools"}});
    EXPECT_THAT(last_menu(*shell),
                ::testing::HasSubstr("() Updates must come from the system's own tools"));
    EXPECT_EQ(feed.install_count(), 0u);
}

TEST(UpdateChecks, APackageManagedBuildNeverChecks) {
    // The script is left empty, so a check that got through to the feed would throw as well as
    // show in the count.
    ScriptedFeed feed;
    auto clock = std::make_shared<ManualClock>();
    auto shell = shell_with(feed, clock, true);
    auto& app = shell->app();

    // Reports success although it will make no check: having nothing to schedule is not an error
    // that should stop start-up.
    ASSERT_TRUE(updates::spawn_periodic_checks(app));
    check_on_a_worker(app);
    // The menu offers no such item in this build, so the id is sent directly to show that the
    // handler refuses it too.
    tray::handle_menu_event(app, app::show_main_window, "check-updates");
    EXPECT_EQ(feed.count(), 0);
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::PackageManaged{}});
    const std::string menu = last_menu(*shell);
    EXPECT_THAT(menu, ::testing::HasSubstr("() Updates come with the system's packages"));
    EXPECT_THAT(menu, ::testing::Not(::testing::HasSubstr("Check for Updates")));
}

TEST(UpdateChecks, PeriodicChecksStartAtOnceAndComeTheIntervalAfterEachCheckReturned) {
    ScriptedFeed feed;
    // One more outcome than the two checks expected, so that a check made too early shows up as a
    // wrong count and not as an exception.
    feed.outcomes = {updates::NothingNewer{}, updates::NothingNewer{}, updates::NothingNewer{}};
    auto clock = std::make_shared<ManualClock>();
    auto shell = shell_with(feed, clock);

    ASSERT_TRUE(updates::spawn_periodic_checks(shell->app()));
    // The checker sleeps only after a check has returned, so waiting for its first sleep makes the
    // count of 1 certain without any real delay.
    clock->wait_for_sleeps(1);
    EXPECT_EQ(feed.count(), 1);

    // One second short of the interval, so the second check is not due yet.
    clock->advance(updates::CHECK_INTERVAL - 1s);
    EXPECT_EQ(feed.count(), 1);
    clock->advance(1s);
    // The second sleep begins after the second check has returned; reading the count before that
    // would race with the checking thread.
    clock->wait_for_sleeps(2);
    EXPECT_EQ(feed.count(), 2);
    clock->stop();
}

TEST(UpdateChecksDeathTest, NeverRunOnTheMainThread) {
#ifdef NDEBUG
    // With NDEBUG defined assert() expands to nothing, so there would be no death to observe.
    GTEST_SKIP() << "the assertion is compiled out";
#else
    auto shell = launched_shell();
    // Called directly on the test's thread, which is the shell's main thread; check_on_a_worker
    // exists to avoid just this. The abort happens in a child process.
    EXPECT_DEATH(updates::check_for_update(shell->app()), "never run on the main thread");
#endif
}

}  // namespace
}  // namespace orvane
