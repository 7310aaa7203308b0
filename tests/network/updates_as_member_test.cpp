// The update sequence as a member meets it on a root-owned install (the
// app under /usr/local): the member may not write beside the app, so the
// release is downloaded, verified and kept for the member's click, and
// nothing asks for rights. Run as root, the test makes the root-owned app
// folder and runs itself again as nobody against it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_folder.hpp"
#include "command.hpp"
#include "https_server.hpp"
#include "platform/headless/headless.hpp"
#include "release.hpp"
#include "release_key.hpp"
#include "temp_folder.hpp"
#include "updates/updater.hpp"

namespace orvane::updates {
namespace {

namespace fs = std::filesystem;

constexpr const char* ROOT_OWNED_APP = "ORVANE_TEST_ROOT_OWNED_APP";

std::size_t downloads(const testing::HttpsServer& server) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        count += request.path == "/app.tar.gz" ? 1 : 0;
    }
    return count;
}

// As the member: a feed offering 1.4.0 for the app folder root owns.
void run_updates_as_member(const fs::path& app) {
    ASSERT_NE(::geteuid(), 0u);
    testing::TempFolder folder;
    const auto release_app = testing::make_app(folder, "release/Orvane", "1.4.0");
    ASSERT_TRUE(release::pack(release_app, folder / "app.tar.gz", config::build::IDENTIFIER));
    const std::string archive = testing::read_file(folder / "app.tar.gz");
    const auto key = testing::ReleaseKey::make();
    const auto signature = key.signature(archive, "file:app\tversion:1.4.0");

    testing::HttpsServer server;
    server.on_get(std::string(FEED_PATH),
                  [&](const httplib::Request&, httplib::Response& response) {
                      response.set_content(nlohmann::json{{"version", "1.4.0"},
                                                          {"url", server.url("/app.tar.gz")},
                                                          {"signature", signature}}
                                               .dump(),
                                           "application/json");
                  });
    server.on_get("/app.tar.gz", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(archive, "application/gzip");
    });

    auto config = config::materialise();
    ASSERT_TRUE(config);
    config->executable = app / "orvane";
    headless::Shell shell(shell::Builder{}, *config);
    Updater updater = configured_updater(*config);
    updater.endpoint = feed_address(server.url());
    updater.pubkey = key.pubkey();
    updater.network.extra_ca = testing::test_pki().ca_pem;
    updater.kept_releases = folder / "cache/updates";

    auto found = run_update(shell.app(), updater);
    ASSERT_TRUE(found) << found.error().message;
    const auto* waiting = std::get_if<AwaitingRights>(&*found);
    ASSERT_TRUE(waiting);
    const KeptRelease& kept = waiting->release;
    EXPECT_EQ(kept.version, "1.4.0");
    EXPECT_EQ(kept.app_folder, app);
    EXPECT_EQ(testing::read_file(kept.archive), archive);
    EXPECT_EQ(testing::read_file(kept.signature), signature);
    EXPECT_EQ(fs::status(kept.archive).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(updater.kept_releases).permissions(), fs::perms(0700));
    EXPECT_EQ(downloads(server), 1u);

    // Later checks of the same version verify the kept release again and
    // download nothing; a kept archive that no longer verifies is fetched
    // anew.
    found = run_update(shell.app(), updater);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, Outcome{AwaitingRights{kept}});
    EXPECT_EQ(downloads(server), 1u);
    std::ofstream(kept.archive, std::ios::binary | std::ios::app) << "!";
    found = run_update(shell.app(), updater);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, Outcome{AwaitingRights{kept}});
    EXPECT_EQ(testing::read_file(kept.archive), archive);
    EXPECT_EQ(downloads(server), 2u);
}

TEST(UpdatesAsMember, ARootOwnedInstallIsKeptVerifiedAndNeverDownloadedTwice) {
    if (const char* app = std::getenv(ROOT_OWNED_APP)) {
        run_updates_as_member(app);
        return;
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make an app folder the member may not write";
    }
    testing::TempFolder folder;
    fs::permissions(folder.path(), fs::perms(0755));
    const auto app = testing::make_app(folder, "apps/Orvane", "0.1.11");
    const auto before = testing::snapshot(app);
    // A copy of this program where the member can run it, wherever the
    // build folder is.
    const fs::path program = folder / "updates_network_tests";
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    const auto run =
        testing::run_command({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
                              std::string(ROOT_OWNED_APP) + "=" + app.string(), program,
                              "--gtest_filter=UpdatesAsMember.*"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(testing::snapshot(app), before);
    EXPECT_EQ(testing::names_in(folder / "apps"), std::vector<std::string>{"Orvane"});
}

}  // namespace
}  // namespace orvane::updates
