#include "downloads/downloads.hpp"

#include <gmock/gmock.h>
#include <stdlib.h>

#include "../support/temp_folder.hpp"
#include "fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// The member's XDG Downloads folder, reached through a link as it often is
// (a folder on another disk), for the length of one test.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root / "disk");
        fs::create_directory_symlink(root / "disk", root / "Downloads");
        root.write("config/user-dirs.dirs",
                   "XDG_DOWNLOAD_DIR=\"" + (root / "Downloads").string() + "\"\n");
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) {
            saved_config_home_ = saved;
        }
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        shell = testing::launched_shell();
    }
    void TearDown() override {
        if (saved_config_home_) {
            ::setenv("XDG_CONFIG_HOME", saved_config_home_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    std::map<std::string, fs::path> in_progress() {
        auto destinations = shell->app().state<downloads::Destinations>();
        return destinations->with([](const downloads::Destinations& d) { return d.by_url; });
    }

    testing::TempFolder root;
    fs::path downloads = root / "Downloads";
    fs::path disk = root / "disk";  // where the files really are
    std::unique_ptr<headless::Shell> shell;

private:
    std::optional<std::string> saved_config_home_;
};

TEST_F(Downloads, ATakenNameIsNumberedAndTheFileIsRevealedWhenItArrives) {
    root.write("disk/report.pdf", "old");
    root.write("disk/report (1).pdf", "older");
    const std::string url = "https://orvane.app/files/42/report.pdf";

    auto destination = shell->download("main", url, "report.pdf");
    ASSERT_TRUE(destination) << destination.error().message;
    EXPECT_EQ(*destination, downloads / "report (2).pdf");
    EXPECT_THAT(in_progress(), ElementsAre(Pair(url, downloads / "report (2).pdf")));

    // The path the web view reports with the end is not what gets shown.
    shell->finish_download("main", url, true, root / "disk/report.pdf");
    EXPECT_THAT(shell->backend().revealed_files, ElementsAre(disk / "report (2).pdf"));
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
    EXPECT_THAT(in_progress(), IsEmpty());
}

TEST_F(Downloads, AFailedDownloadPostsOneNotificationAndRevealsNothing) {
    const std::string url = "https://orvane.app/export/data.csv";
    ASSERT_TRUE(shell->download("main", url, "data.csv"));
    shell->finish_download("main", url, false);
    shell->finish_download("main", url, false);  // no entry left: nothing

    EXPECT_THAT(shell->backend().notifications, ElementsAre(Pair("Download failed", "data.csv")));
    EXPECT_THAT(shell->backend().revealed_files, IsEmpty());
    EXPECT_THAT(in_progress(), IsEmpty());
}

TEST_F(Downloads, TwoDownloadsOfOneUrlShareTheLaterEntry) {
    const std::string url = "https://orvane.app/files/42/report.pdf";
    auto first = shell->download("main", url, "report.pdf");
    auto second = shell->download("main", url, "report.pdf");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, downloads / "report.pdf");
    EXPECT_EQ(*second, downloads / "report (1).pdf");
    EXPECT_THAT(in_progress(), ElementsAre(Pair(url, *second)));

    // Whichever ends first acts on the second destination; the other finds
    // no entry.
    shell->finish_download("main", url, true);
    shell->finish_download("main", url, false);
    EXPECT_THAT(shell->backend().revealed_files, ElementsAre(disk / "report (1).pdf"));
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
}

TEST_F(Downloads, AFileDeletedBeforeItsSuccessIsNotRevealed) {
    const std::string url = "https://orvane.app/files/7/slides.key";
    auto destination = shell->download("main", url, "slides.key");
    ASSERT_TRUE(destination);
    fs::remove(*destination);
    shell->finish_download("main", url, true);

    EXPECT_THAT(shell->backend().revealed_files, IsEmpty());
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
    EXPECT_THAT(in_progress(), IsEmpty());
}

TEST_F(Downloads, AWebViewLayerRemovesTheFileOfADownloadItsHookCancels) {
    shell::WindowSettings settings;
    settings.label = "other";
    settings.url = "https://orvane.app/";
    settings.download_handler = [](shell::DownloadEvent&) { return false; };
    ASSERT_TRUE(shell->app().create_window(settings));

    auto cancelled = shell->download("other", "https://orvane.app/a.zip", "a.zip");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Denied);
    EXPECT_TRUE(fs::is_empty(disk));
}

}  // namespace
}  // namespace orvane
