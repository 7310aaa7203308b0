// The update status, its page protocol and the scheduling of checks, on the
// headless shell with an update sequence and a clock of the test's own. The
// sequence against a real feed is in the network suite.
#include <gmock/gmock.h>

#include <future>
#include <mutex>

#include "../support/manual_clock.hpp"
#include "fixture.hpp"
#include "updates/checks.hpp"
#include "updates/status.hpp"

namespace orvane {
namespace {

using testing::launched_shell;
using testing::ManualClock;
using namespace std::chrono_literals;

// An update sequence that answers from a script, one outcome per call.
struct ScriptedFeed {
    // Guards the call count, which a worker raises while the test reads it.
    std::mutex mutex;
    // An error stands for a failed check, an empty optional for being up to date, and a version
    // for an update that was installed.
    std::vector<Result<std::optional<std::string>>> outcomes;
    int calls = 0;

    // The returned function points back to this object, so the feed must live as long as checks
    // can run. A call beyond the end of the script throws from at, so a test needs an outcome for
    // every check it causes.
    updates::UpdateSequence sequence() {
        return [this](const shell::App&) {
            std::lock_guard lock(mutex);
            const auto outcome = outcomes.at(static_cast<std::size_t>(calls));
            ++calls;
            return outcome;
        };
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Checks may not run on the main thread. Waiting on the future means the check has finished, and
// its status is set, when this returns.
void check_on_a_worker(const shell::App& app) {
    std::async(std::launch::async, [&] { updates::check(app); }).get();
}

std::vector<std::pair<std::string, shell::Json>> page_events(headless::Shell& shell) {
    return shell.backend().windows.at("main").page_events;
}

std::size_t menus(headless::Shell& shell) {
    return shell.backend().trays.at("main").menus.size();
}

TEST(UpdateStatus, ThePageLearnsOfAnInstalledUpdateOnlyFromTheMainWindowAndOnlyWhenReady) {
    auto shell = launched_shell();
    auto& app = shell->app();
    // Without this listener nothing would be recorded and the silence checked below would prove
    // nothing.
    ASSERT_TRUE(shell->page_call("main", "event:listen", {{"event", "desktop:update-ready"}}));

    ASSERT_TRUE(shell->page_call("main", "event:emit", {{"event", "desktop:update-status"}}));
    shell->backend().pump();
    EXPECT_TRUE(page_events(*shell).empty()) << "no check has run: no answer at all";

    // Reaching Ready tells the page once without being asked, which is the first of the eleven
    // events.
    updates::set_status(app, updates::Ready{"1.4.0"});
    // Every request gets its own answer; repeats are not merged. The payload of a request has no
    // influence on it.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(shell->page_call("main", "event:emit",
                                     {{"event", "desktop:update-status"}, {"payload", {1, 2}}}));
    }
    shell->backend().pump();
    const std::pair<std::string, shell::Json> ready{"desktop:update-ready", {{"version", "1.4.0"}}};
    EXPECT_EQ(page_events(*shell), std::vector(11, ready)) << "one at Ready, ten on request";
}

TEST(UpdateStatus, EveryChangeRebuildsTheTrayOnce) {
    auto shell = launched_shell();
    // Counted from here because launching has already built a menu.
    const auto before = menus(*shell);
    // Checking comes twice, with Failed between, and each change counts: four changes give four
    // more menus.
    for (updates::UpdateStatus next :
         {updates::UpdateStatus{updates::Checking{}}, updates::UpdateStatus{updates::Failed{}},
          updates::UpdateStatus{updates::Checking{}}, updates::UpdateStatus{updates::UpToDate{}}}) {
        updates::set_status(shell->app(), next);
    }
    shell->backend().pump();
    EXPECT_EQ(menus(*shell), before + 4);
}

TEST(UpdateStatus, APageRestartsTheAppOnlyOnceAnUpdateIsInstalled) {
    auto shell = launched_shell();
    auto& app = shell->app();
    for (updates::UpdateStatus status :
         {updates::UpdateStatus{updates::Idle{}}, updates::UpdateStatus{updates::Checking{}},
          updates::UpdateStatus{updates::UpToDate{}}, updates::UpdateStatus{updates::Failed{}}}) {
        updates::set_status(app, status);
        ASSERT_TRUE(shell->page_call("main", "event:emit", {{"event", "desktop:update-restart"}}));
        // Pumped for each status, so a restart posted in that state would be counted and could not
        // be mistaken for the one requested below.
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
    auto shell = testing::make_shell();
    ScriptedFeed feed;
    feed.outcomes = {fail(ErrorKind::Feed, "the feed is down"), std::optional<std::string>(),
                     std::optional<std::string>("1.4.0")};
    // Registered before launch because the first registration of a type is the one kept.
    shell->app().manage(updates::CheckSettings{feed.sequence(), std::make_shared<ManualClock>()});
    shell->launch(app::reopen_handler);
    auto& app = shell->app();

    ::testing::internal::CaptureStderr();
    check_on_a_worker(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Update check failed: the feed is down\n");
    // The status can be read straight after the check. Only the tray menu, examined further down,
    // has to wait for the pump.
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Failed{}});
    check_on_a_worker(app);
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::UpToDate{}});
    check_on_a_worker(app);
    EXPECT_EQ(updates::status(app), updates::UpdateStatus{updates::Ready{"1.4.0"}});
    shell->backend().pump();
    EXPECT_THAT(shell::to_text(shell->backend().trays.at("main").menus.back()),
                ::testing::HasSubstr("Restart to Update to 1.4.0"));

    // Ready is final: no further check reaches the sequence.
    check_on_a_worker(app);
    // The script has three outcomes, so a fourth call would also have run past its end.
    EXPECT_EQ(feed.count(), 3);
    // The flag must be down again after a check that ended early, or later checks would find one
    // apparently still running.
    EXPECT_FALSE(updates::CHECKING.load());
}

TEST(UpdateChecks, PeriodicChecksStartAtOnceAndComeTheIntervalAfterEachCheckReturned) {
    auto shell = testing::make_shell();
    ScriptedFeed feed;
    feed.outcomes = {std::optional<std::string>(), std::optional<std::string>(),
                     std::optional<std::string>()};
    // Shared with the settings, so the test can move the same clock that the checks sleep on.
    auto clock = std::make_shared<ManualClock>();
    shell->app().manage(updates::CheckSettings{feed.sequence(), clock});
    shell->launch(app::reopen_handler);

    ASSERT_TRUE(updates::spawn_periodic_checks(shell->app()));
    // The first sleep begins after the first check has returned, so waiting for it makes the count
    // safe to read without a race.
    clock->wait_for_sleeps(1);
    EXPECT_EQ(feed.count(), 1);

    // One second short of the interval the checker is still asleep; the further second completes
    // it and lets the second check run.
    clock->advance(updates::CHECK_INTERVAL - 1s);
    EXPECT_EQ(feed.count(), 1);
    clock->advance(1s);
    // A second sleep shows that the second check has returned and that the next interval is
    // counted from there.
    clock->wait_for_sleeps(2);
    EXPECT_EQ(feed.count(), 2);
    clock->stop();
}

TEST(UpdateChecksDeathTest, NeverRunOnTheMainThread) {
#ifdef NDEBUG
    GTEST_SKIP() << "the assertion is compiled out";
#else
    auto shell = launched_shell();
    // The test's own thread launched the shell and is therefore the main thread, so calling
    // directly is enough to trip the assertion.
    EXPECT_DEATH(updates::check(shell->app()), "never run on the main thread");
#endif
}

}  // namespace
}  // namespace orvane
