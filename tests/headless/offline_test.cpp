#include "app/offline.hpp"

#include <gmock/gmock.h>

#include "headless_shell.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Cause = shell::LoadFailure::Cause;
using ::testing::HasSubstr;
using testing::launched_shell;

constexpr const char* APP_PAGE = "https://orvane.app/projects/7";
const std::string LOAD_AGAIN = std::string("main: load ") + APP_PAGE + " again";

// The wait the window's retry timer was set to; 0 when none waits.
std::chrono::milliseconds timer(const headless::WindowRecord& window) {
    return window.retry && window.retry->timer ? *window.retry->timer : 0ms;
}

TEST(OfflinePage, AFailedAppPageIsLoadedAgainWithGrowingWaitsUntilItLoads) {
    auto shell = launched_shell();
    const auto& window = shell->backend().windows.at("main");

    ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Network, "Connection refused"));
    EXPECT_TRUE(window.stand_in);
    EXPECT_EQ(window.document_url, APP_PAGE);
    EXPECT_THAT(window.stand_in_pages.back(), HasSubstr("Connection refused"));
    EXPECT_EQ(timer(window), 2s);
    for (auto wait : {4s, 8s, 16s}) {
        ASSERT_EQ(shell->retry_due("main"), APP_PAGE);
        EXPECT_EQ(timer(window), 0s);  // one timer at a time: the load is under way
        ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Network));
        EXPECT_EQ(timer(window), wait);
    }
    // A monitor reporting no network changes nothing; the network coming
    // back after an outage loads the page at once and starts the waits again.
    shell->network_changed(false);
    shell->advance(3s);
    EXPECT_EQ(timer(window), 16s);
    shell->network_changed(true);
    EXPECT_EQ(shell->backend().journal.back(), LOAD_AGAIN);
    ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Certificate));
    EXPECT_EQ(timer(window), 2s);
    // Another page of the app failing starts its own count.
    ASSERT_TRUE(shell->fail_load("main", "https://orvane.app/", Cause::Network));
    EXPECT_EQ(timer(window), 2s);
    ASSERT_TRUE(shell->fail_load("main", "https://orvane.app/", Cause::Network));
    EXPECT_EQ(timer(window), 4s);

    // The page loads: the stand-in goes and nothing is retried any more.
    ASSERT_EQ(shell->retry_due("main"), "https://orvane.app/");
    ASSERT_EQ(shell->navigate("main", "https://orvane.app/"), shell::Decision::Allow);
    EXPECT_FALSE(window.stand_in);
    EXPECT_FALSE(window.retry);
    EXPECT_FALSE(shell->retry_due("main"));
    shell->network_changed(true);
    EXPECT_EQ(window.document_url, "https://orvane.app/");
}

TEST(OfflinePage, NavigatingElsewhereStopsTheRetries) {
    auto shell = launched_shell();
    const auto& window = shell->backend().windows.at("main");
    ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Network));
    // A stopped load (the member's next navigation replacing it) and another
    // site's failure show nothing of ours and keep the timer.
    EXPECT_FALSE(shell->fail_load("main", APP_PAGE, Cause::Stopped));
    EXPECT_FALSE(shell->fail_load("main", "https://accounts.example.com/", Cause::Network));
    EXPECT_EQ(window.stand_in_pages.size(), 1u);
    EXPECT_EQ(timer(window), 2s);

    ASSERT_EQ(shell->navigate("main", "https://accounts.example.com/signin"),
              shell::Decision::Allow);
    EXPECT_FALSE(window.retry);
    EXPECT_FALSE(shell->retry_due("main"));
}

// The stand-in page has the failed page's address and origin, yet none of
// the app's grants: it may drag and zoom the window as any site may.
TEST(OfflinePage, TheStandInPageGetsWhatAnySiteGetsAndNoAppGrant) {
    auto shell = launched_shell();
    ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Network));
    EXPECT_EQ(shell->backend().windows.at("main").document_origin, "https://orvane.app");
    for (const char* op : {"app:get-name", "event:emit", "deep-link:get-current"}) {
        auto refused = shell->page_call("main", op, {{"event", "x"}});
        ASSERT_FALSE(refused) << op;
        EXPECT_EQ(refused.error().kind, ErrorKind::Denied) << op;
        EXPECT_THAT(refused.error().message, HasSubstr("https://stand-in.invalid/")) << op;
    }
    EXPECT_TRUE(shell->page_call("main", "window:start-dragging"));
    EXPECT_TRUE(shell->page_call("main", "window:toggle-maximize"));
    EXPECT_EQ(shell->backend().windows.at("main").drags, 1);

    ASSERT_EQ(shell->navigate("main", APP_PAGE), shell::Decision::Allow);
    EXPECT_TRUE(shell->page_call("main", "app:get-name"));
}

// The network comes back between a failed load and the commit of the
// stand-in page asked for in its place (on resume, on reconnect): the page
// is loaded again at once, which cancels the stand-in page, and the app page
// that commits instead, under the same address, is the app with its grants.
TEST(OfflinePage, AnAppPageThatCommitsBeforeItsStandInPageIsTheApp) {
    auto shell = launched_shell();
    shell->backend().stand_in_commits_at_once = false;
    const auto& window = shell->backend().windows.at("main");

    ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Network));
    shell->network_changed(true);
    ASSERT_EQ(shell->backend().journal.back(), LOAD_AGAIN);
    ASSERT_EQ(shell->navigate("main", APP_PAGE), shell::Decision::Allow);
    EXPECT_FALSE(shell->commit_stand_in("main")) << "the stand-in page's load was cancelled";

    EXPECT_FALSE(window.stand_in);
    EXPECT_FALSE(window.retry);
    EXPECT_TRUE(shell->page_call("main", "event:listen", {{"event", "tray:navigate"}}));
    EXPECT_TRUE(shell->page_call("main", "app:get-version"));
}

// A network that comes and goes every few milliseconds while the server
// stays down: each load of the page fails at once, the network's returns
// load it at most once per first wait, and the waits go on growing.
TEST(OfflinePage, AFlappingNetworkLoadsAFailedPageAtMostOncePerFirstWait) {
    auto shell = launched_shell();
    const auto& window = shell->backend().windows.at("main");
    const auto& journal = shell->backend().journal;

    ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Network));
    constexpr auto FLAPPING = 14s;
    constexpr auto STEP = 5ms;
    unsigned loads = 0;
    std::chrono::milliseconds last_wait{0};
    for (long step = 0; step < FLAPPING / STEP; ++step) {
        shell->network_changed(step % 2 == 0);
        shell->advance(STEP);
        if (journal.back() == LOAD_AGAIN) {
            ++loads;
            ASSERT_TRUE(shell->fail_load("main", APP_PAGE, Cause::Network));
            last_wait = timer(window);
        }
    }
    EXPECT_GE(loads, 2u);
    EXPECT_LE(loads, FLAPPING / app::FIRST_RETRY_DELAY + 1);
    EXPECT_EQ(last_wait, app::retry_delay(loads));
}

}  // namespace
}  // namespace orvane
