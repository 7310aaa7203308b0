// Update checks in the headless shell against a real HTTPS feed on loopback:
// a clock of the test's own, a real app folder for the shell to update, and
// a feed that answers only when the test lets it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "app_folder.hpp"
#include "headless_shell.hpp"
#include "https_server.hpp"
#include "manual_clock.hpp"
#include "release.hpp"
#include "release_key.hpp"
#include "temp_folder.hpp"
#include "updates/checks.hpp"
#include "updates/http.hpp"
#include "updates/status.hpp"
#include "updates/updater.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The threads of this process, as the kernel lists them.
std::size_t thread_count() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Polls, for what no event marks: the end of a thread. A check that
// returns at once (another one runs, or an update is installed) leaves no
// other trace.
void poll_until(const std::function<bool()>& done) {
    while (!done()) {
        std::this_thread::sleep_for(1ms);
    }
}

// Until the threads started since there were `count` have ended.
void wait_for_threads(std::size_t count) {
    poll_until([count] { return thread_count() <= count; });
}

bool menu_offers(const shell::Menu& menu, std::string_view label) {
    return shell::to_text(menu).find(label) != std::string::npos;
}

class UpdateChecksNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        server_.on_get(std::string(updates::FEED_PATH),
                       [this](const httplib::Request&, httplib::Response& response) {
                           std::unique_lock lock(mutex_);
                           ++feed_requests_;
                           changed_.wait(lock, [this] { return !hold_feed_; });
                           response.status = feed_status_;
                           if (feed_status_ != 204) {
                               response.set_content(feed_body_, "application/json");
                           }
                       });
        server_.on_get("/app.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.set_content(archive_, "application/gzip");
        });
        server_.on_get("/missing.tar.gz", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<h1>Not here</h1>", "text/html");
        });
        // The server starts its pool of threads after it starts listening: a
        // request answered shows that they all run, and from then on the
        // only threads that come and go are the checks'.
        auto warm_up = updates::http::get({.url = server_.url("/warm-up"),
                                           .accept = "*/*",
                                           .limits = updates::http::FEED_LIMITS,
                                           .extra_ca = testing::test_pki().ca_pem},
                                          ErrorKind::Feed);
        ASSERT_TRUE(warm_up);
        ASSERT_EQ(warm_up->status, 404);
        threads_at_start_ = thread_count();

        auto config = config::materialise();
        ASSERT_TRUE(config);
        config->executable = app_ / "orvane";
        updates::Updater updater = updates::configured_updater(*config);
        updater.endpoint = updates::feed_address(server_.url());
        updater.pubkey = key_.pubkey();
        updater.network = network_;
        shell_ = std::make_unique<headless::Shell>(
            app::desktop_builder(testing::startup_steps_without_checks()), std::move(*config));
        app().manage(updates::UpdateRoad{
            .settings = {
                .run_update =
                    [updater](const shell::App& a) { return updates::run_update(a, updater); },
                .install_with_rights = updates::install_with_rights,
                .clock = clock_,
                .package_managed = package_managed_,
            }});
        shell_->launch(app::reopen_handler);
        ASSERT_TRUE(shell_->page_call("main", "event:listen", {{"event", "desktop:update-ready"}}));
    }

    // No check outlives the feed, the fixture or the shell it captured.
    void TearDown() override {
        let_feed_answer();
        clock_->stop();
        if (shell_) {
            wait_for_threads(threads_at_start_);
        }
    }

    const shell::App& app() { return shell_->app(); }

    void answer_feed(int status, std::string body) {
        std::lock_guard lock(mutex_);
        feed_status_ = status;
        feed_body_ = std::move(body);
    }
    // Requests to the feed wait, once they have been counted, until
    // let_feed_answer.
    void hold_feed() {
        std::lock_guard lock(mutex_);
        hold_feed_ = true;
    }
    void let_feed_answer() {
        std::lock_guard lock(mutex_);
        hold_feed_ = false;
        changed_.notify_all();
    }
    int feed_requests() {
        std::lock_guard lock(mutex_);
        return feed_requests_;
    }

    // The feed offers "v" + version at path, packed from an app folder that
    // reports that version and signed with the key the shell trusts; the
    // folder is returned.
    std::filesystem::path offer_release(const std::string& version, std::string_view path) {
        const auto release_app = testing::make_app(folder_, "release/Orvane", version);
        EXPECT_TRUE(release::pack(release_app, folder_ / "app.tar.gz", config::build::IDENTIFIER));
        const std::string archive = testing::read_file(folder_ / "app.tar.gz");
        const auto signature = key_.signature(archive, "file:app\tversion:" + version);
        {
            std::lock_guard lock(mutex_);
            archive_ = archive;
        }
        answer_feed(200, nlohmann::json{{"version", "v" + version},
                                        {"url", server_.url(path)},
                                        {"signature", signature}}
                             .dump());
        return release_app;
    }

    // check_now, as the tray's item calls it; then, once the check's thread
    // has ended, the main thread runs what the check handed to it.
    void check_now_and_wait() {
        const auto before = thread_count();
        updates::check_now(app());
        wait_for_threads(before);
        shell_->backend().pump();
    }
    // check_now while the feed is held: returns once the check has ended,
    // or sent a request that now waits at the feed.
    void check_now_on_held_feed() {
        const auto before = thread_count();
        const int sent = feed_requests();
        updates::check_now(app());
        poll_until([&] { return thread_count() <= before || feed_requests() > sent; });
    }

    // What reached the server after the fixture's own request.
    std::vector<testing::SeenRequest> requests() {
        auto seen = server_.requests();
        seen.erase(seen.begin());
        return seen;
    }
    updates::UpdateStatus status() { return updates::status(app()); }
    std::vector<std::pair<std::string, shell::Json>> page_events() {
        return shell_->backend().windows.at("main").page_events;
    }
    const shell::Menu& tray_menu() { return shell_->backend().trays.at("main").menus.back(); }

    testing::HttpsServer server_;
    std::size_t threads_at_start_ = 0;
    testing::TempFolder folder_;
    const std::filesystem::path app_ = testing::make_app(folder_, "apps/Orvane", "0.1.11");
    const testing::ReleaseKey key_ = testing::ReleaseKey::make();
    updates::Network network_{.extra_ca = testing::test_pki().ca_pem};
    std::shared_ptr<testing::ManualClock> clock_ = std::make_shared<testing::ManualClock>();
    std::unique_ptr<headless::Shell> shell_;
    bool package_managed_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    int feed_status_ = 204;
    std::string feed_body_;
    bool hold_feed_ = false;
    int feed_requests_ = 0;
    std::string archive_;
};

TEST_F(UpdateChecksNetwork, TwoQuickChecksDuringASlowFeedSendOneRequest) {
    hold_feed();
    const auto idle = thread_count();
    check_now_on_held_feed();
    ASSERT_EQ(feed_requests(), 1);
    check_now_on_held_feed();
    EXPECT_EQ(feed_requests(), 1);
    EXPECT_EQ(status(), updates::UpdateStatus{updates::Checking{}});

    let_feed_answer();
    wait_for_threads(idle);
    shell_->backend().pump();
    EXPECT_EQ(status(), updates::UpdateStatus{updates::UpToDate{}});
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(UpdateChecksNetwork, ACheckInstallsTheReleaseAndTellsTheMainPageAndTheTray) {
    const auto release_app = offer_release("1.4.0", "/app.tar.gz");
    check_now_and_wait();

    EXPECT_EQ(status(), updates::UpdateStatus{updates::Ready{"1.4.0"}}) << "\"v1.4.0\" normalised";
    auto installed = testing::snapshot(app_);
    EXPECT_EQ(installed.extract("installed-release").mapped(), "file 420 1.4.0\n");
    EXPECT_EQ(installed, testing::snapshot(release_app));
    const std::pair<std::string, shell::Json> ready{"desktop:update-ready", {{"version", "1.4.0"}}};
    EXPECT_EQ(page_events(), std::vector{ready});
    EXPECT_TRUE(menu_offers(tray_menu(), "Restart to Update to 1.4.0"))
        << shell::to_text(tray_menu());
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, updates::FEED_PATH);
    EXPECT_EQ(seen[1].path, "/app.tar.gz");
}

TEST_F(UpdateChecksNetwork, OnceAnUpdateIsInstalledNoCheckReachesTheServer) {
    offer_release("1.4.0", "/app.tar.gz");
    ASSERT_TRUE(updates::spawn_periodic_checks(app()));
    clock_->wait_for_sleeps(1);  // the first check, at once, has returned
    ASSERT_EQ(status(), updates::UpdateStatus{updates::Ready{"1.4.0"}});
    ASSERT_EQ(requests().size(), 2u) << "the feed and the download";

    clock_->advance(updates::CHECK_INTERVAL);
    clock_->wait_for_sleeps(2);  // the next periodic check has returned
    check_now_and_wait();
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(page_events().size(), 1u) << "announced once, when it was installed";
    EXPECT_EQ(status(), updates::UpdateStatus{updates::Ready{"1.4.0"}});
}

TEST_F(UpdateChecksNetwork, AFailedCheckIsFollowedByAFreshOne) {
    answer_feed(500, "");
    ::testing::internal::CaptureStderr();
    check_now_and_wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Update check failed: Could not fetch a valid release JSON from the remote\n");
    EXPECT_EQ(status(), updates::UpdateStatus{updates::Failed{}});

    answer_feed(204, "");
    hold_feed();
    const auto idle = thread_count();
    check_now_on_held_feed();
    ASSERT_EQ(feed_requests(), 2);
    shell_->backend().pump();
    EXPECT_EQ(status(), updates::UpdateStatus{updates::Checking{}});
    EXPECT_TRUE(menu_offers(tray_menu(), "Checking for Updates…")) << shell::to_text(tray_menu());

    let_feed_answer();
    wait_for_threads(idle);
    shell_->backend().pump();
    EXPECT_EQ(status(), updates::UpdateStatus{updates::UpToDate{}});
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(UpdateChecksNetwork, ADownloadThatIsNotThereFailsTheCheckAndLeavesTheApp) {
    offer_release("1.4.0", "/missing.tar.gz");
    const auto installed = testing::snapshot(app_);
    ::testing::internal::CaptureStderr();
    check_now_and_wait();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Update check failed: Download request failed with status: 404 Not Found\n");
    EXPECT_EQ(status(), updates::UpdateStatus{updates::Failed{}});
    EXPECT_EQ(testing::snapshot(app_), installed);
    EXPECT_TRUE(menu_offers(tray_menu(), "Couldn't check for updates"))
        << shell::to_text(tray_menu());
    EXPECT_TRUE(page_events().empty());
}

// A build that the system's package manager installs, against a feed that
// offers a newer release: neither the periodic checks nor the member's
// click send anything.
class PackageManagedNetwork : public UpdateChecksNetwork {
protected:
    PackageManagedNetwork() { package_managed_ = true; }
};

TEST_F(PackageManagedNetwork, TheFeedSeesNoRequest) {
    offer_release("1.4.0", "/app.tar.gz");
    const auto installed = testing::snapshot(app_);
    ASSERT_TRUE(updates::spawn_periodic_checks(app()));
    check_now_and_wait();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(status(), updates::UpdateStatus{updates::PackageManaged{}});
    EXPECT_TRUE(menu_offers(tray_menu(), "() Updates come with the system's packages"))
        << shell::to_text(tray_menu());
    EXPECT_EQ(testing::snapshot(app_), installed);
}

}  // namespace
}  // namespace orvane
