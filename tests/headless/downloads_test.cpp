#include "downloads/downloads.hpp"

#include <gmock/gmock.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

#include "headless_shell.hpp"
#include "scoped_variable.hpp"
#include "temp_folder.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using testing::ScopedVariable;
using ::testing::UnorderedElementsAre;

// The member's XDG Downloads folder, reached through a link as it often is
// (a folder on another disk), for the length of one test.
class Downloads : public ::testing::Test {
protected:
    // The members have already pointed HOME and XDG_CONFIG_HOME into the temporary folder by now,
    // so the shell launches with the test's settings and not with those of the user running it.
    void SetUp() override {
        fs::create_directory(root / "disk");
        fs::create_directory_symlink(root / "disk", root / "Downloads");
        root.write("config/user-dirs.dirs",
                   "XDG_DOWNLOAD_DIR=\"" + (root / "Downloads").string() + "\"\n");
        shell = testing::launched_shell();
    }

    // The downloads under way: file and URL.
    std::map<fs::path, std::string> in_progress() {
        auto destinations = shell->app().state<downloads::Destinations>();
        return destinations->with([](const downloads::Destinations& d) {
            std::map<fs::path, std::string> urls;
            for (const auto& [file, download] : d.in_progress) {
                urls.emplace(file, download.url);
            }
            return urls;
        });
    }

    // What the web view does with the destination the hook gave it.
    static void arrive(const fs::path& destination, std::string_view contents) {
        std::ofstream(destination, std::ios::binary) << contents;
    }

    // Declaration order matters: the members below build their paths from root, so it must come
    // first. Destruction runs backwards, so the shell goes while the variables still point into
    // the folder, and the folder goes last.
    testing::TempFolder root;
    ScopedVariable home{"HOME", root / "home"};
    ScopedVariable config{"XDG_CONFIG_HOME", root / "config"};
    fs::path downloads = root / "Downloads";
    fs::path disk = root / "disk";  // where the files really are
    std::unique_ptr<headless::Shell> shell;
};

// The set is sorted, so tests can list names in a fixed order. "report (1).pdf" comes before
// "report.pdf" because a space sorts before a dot.
std::set<fs::path> names_in(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename());
    }
    return names;
}

// With report.pdf and report (1).pdf both taken, the first free name is report (2).pdf. The number
// is added only when the file leaves staging, so the destination still ends in report.pdf.
TEST_F(Downloads, ATakenNameIsNumberedAndTheFileIsRevealedWhenItArrives) {
    root.write("disk/report.pdf", "old");
    root.write("disk/report (1).pdf", "older");
    const std::string url = "https://orvane.app/files/42/report.pdf";

    auto destination = shell->download("main", url, "report.pdf");
    ASSERT_TRUE(destination) << destination.error().message;
    // The web view writes into a staging folder of the download's own.
    EXPECT_EQ(destination->filename(), "report.pdf");
    // Two steps up from the file is the Downloads folder, so the staging folder sits directly
    // inside it.
    EXPECT_EQ(destination->parent_path().parent_path(), downloads);
    EXPECT_THAT(in_progress(), ElementsAre(Pair(*destination, url)));

    arrive(*destination, "%PDF new");
    shell->finish_download("main", url, true, *destination);
    // The destination was given through the link, but the revealed path is the real one under
    // disk.
    EXPECT_THAT(shell->backend().revealed_files, ElementsAre(disk / "report (2).pdf"));
    EXPECT_EQ(testing::read_file(disk / "report (2).pdf"), "%PDF new");
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
    EXPECT_THAT(in_progress(), IsEmpty());
    // The exact listing also shows that the staging folder is gone and the two older files kept
    // their names.
    EXPECT_THAT(names_in(disk), ElementsAre("report (1).pdf", "report (2).pdf", "report.pdf"));
}

TEST_F(Downloads, AFailedDownloadPostsOneNotificationAndLeavesNothing) {
    const std::string url = "https://orvane.app/export/data.csv";
    auto destination = shell->download("main", url, "data.csv");
    ASSERT_TRUE(destination);
    arrive(*destination, "half of it");
    shell->finish_download("main", url, false, *destination);
    shell->finish_download("main", url, false, *destination);  // no entry left: nothing

    EXPECT_THAT(shell->backend().notifications, ElementsAre(Pair("Download failed", "data.csv")));
    EXPECT_THAT(shell->backend().revealed_files, IsEmpty());
    EXPECT_THAT(in_progress(), IsEmpty());
    // Neither the half-written file nor its staging folder may remain.
    EXPECT_TRUE(fs::is_empty(disk));
}

// The web view reports a body cut short by a clean close as finished: what
// arrived is held against Content-Length, but not for a compressed response,
// whose decoded bytes Content-Length does not count.
TEST_F(Downloads, ADownloadIsWholeAsTheResponseAnnouncedIt) {
    using Body = shell::DownloadEvent::Body;
    struct Case {
        const char* name;
        Body body;
        bool arrives;
    } cases[] = {
        {"export.csv", {14702, 4586, "gzip"}, true},
        {"data.csv", {13, 4096, ""}, false},
        {"report.pdf", {35, 35, ""}, true},
    };
    for (const auto& c : cases) {
        const std::string url = std::string("https://orvane.app/files/") + c.name;
        auto destination = shell->download("main", url, c.name);
        ASSERT_TRUE(destination) << c.name;
        arrive(*destination, std::string(c.body.received, 'x'));
        shell->finish_download("main", url, true, *destination, c.body);
        EXPECT_EQ(fs::exists(disk / c.name), c.arrives) << c.name;
    }
    EXPECT_THAT(shell->backend().revealed_files,
                ElementsAre(disk / "export.csv", disk / "report.pdf"));
    EXPECT_THAT(shell->backend().notifications, ElementsAre(Pair("Download failed", "data.csv")));
    EXPECT_THAT(names_in(disk), ElementsAre("export.csv", "report.pdf"));
}

// A page of another site (the window may show any https site) that starts
// downloads without the member's click gets a few a minute, none shown in
// the file manager; the member's own clicks there, and the app's pages, are
// not limited.
TEST_F(Downloads, AnotherSitesPageGetsAFewDownloadsWithoutAClickAndNoneIsShown) {
    ASSERT_EQ(shell->navigate("main", "https://files.example/pushes"), shell::Decision::Allow);
    std::vector<fs::path> pushed;
    for (int i = 0; i < 6; ++i) {
        const std::string url = "https://files.example/pushed.txt?n=" + std::to_string(i);
        auto destination = shell->download("main", url, "pushed.txt");
        if (destination) {
            pushed.push_back(*destination);
            arrive(*destination, "pushed");
            shell->finish_download("main", url, true, *destination);
        } else {
            EXPECT_EQ(destination.error().kind, ErrorKind::Denied);
        }
    }
    EXPECT_EQ(pushed.size(), downloads::UNASKED_DOWNLOADS_PER_MINUTE);
    EXPECT_THAT(names_in(disk), ElementsAre("pushed (1).txt", "pushed (2).txt", "pushed.txt"));
    EXPECT_THAT(shell->backend().revealed_files, IsEmpty());

    auto chosen = shell->download("main", "https://files.example/chosen.txt", "chosen.txt", true);
    ASSERT_TRUE(chosen);
    arrive(*chosen, "chosen");
    shell->finish_download("main", "https://files.example/chosen.txt", true, *chosen);
    ASSERT_EQ(shell->navigate("main", "https://orvane.app/"), shell::Decision::Allow);
    for (int i = 0; i < 4; ++i) {
        const std::string url = "https://orvane.app/export?n=" + std::to_string(i);
        auto destination = shell->download("main", url, "export.csv");
        ASSERT_TRUE(destination) << i;
        arrive(*destination, "id,value");
        shell->finish_download("main", url, true, *destination);
    }
    EXPECT_THAT(shell->backend().revealed_files,
                ElementsAre(disk / "chosen.txt", disk / "export.csv", disk / "export (1).csv",
                            disk / "export (2).csv", disk / "export (3).csv"));
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
}

// Entries are told apart by destination, not by URL, so the same address can be in progress twice.
// The final name goes to whichever ends first: the second download becomes report.pdf and the
// first report (1).pdf.
TEST_F(Downloads, TwoDownloadsOfOneUrlEachEndOnTheirOwn) {
    const std::string url = "https://orvane.app/files/42/report.pdf";
    auto first = shell->download("main", url, "report.pdf");
    auto second = shell->download("main", url, "report.pdf");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_THAT(in_progress(), UnorderedElementsAre(Pair(*first, url), Pair(*second, url)));

    // The second ends first and takes the name.
    arrive(*second, "second");
    shell->finish_download("main", url, true, *second);
    arrive(*first, "first");
    shell->finish_download("main", url, true, *first);
    EXPECT_THAT(shell->backend().revealed_files,
                ElementsAre(disk / "report.pdf", disk / "report (1).pdf"));
    EXPECT_EQ(testing::read_file(disk / "report.pdf"), "second");
    EXPECT_EQ(testing::read_file(disk / "report (1).pdf"), "first");
    EXPECT_THAT(names_in(disk), ElementsAre("report (1).pdf", "report.pdf"));
}

TEST_F(Downloads, AFileDeletedBeforeItsSuccessIsNotRevealed) {
    const std::string url = "https://orvane.app/files/7/slides.key";
    auto destination = shell->download("main", url, "slides.key");
    ASSERT_TRUE(destination);
    // Nothing was written to the destination, so the success report finds no file there. The entry
    // and the staging folder are still cleared, without a notification.
    shell->finish_download("main", url, true, *destination);

    EXPECT_THAT(shell->backend().revealed_files, IsEmpty());
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
    EXPECT_THAT(in_progress(), IsEmpty());
    EXPECT_TRUE(fs::is_empty(disk));
}

// The path passed here was never handed out as a destination, so it has no entry, and both a
// success and a failure report must leave the file alone.
TEST_F(Downloads, OnlyWhatTheHookStagedIsEverMovedOrRemoved) {
    const auto elsewhere = root.write("home/notes.txt", "member's notes");
    shell->finish_download("main", "https://orvane.app/notes.txt", true, elsewhere);
    shell->finish_download("main", "https://orvane.app/notes.txt", false, elsewhere);

    EXPECT_EQ(testing::read_file(elsewhere), "member's notes");
    EXPECT_THAT(shell->backend().revealed_files, IsEmpty());
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
}

TEST_F(Downloads, WithoutADownloadsFolderOneIsMadeNeverTheWorkingDirectory) {
    // A page that starts downloads while the shell runs from a project
    // folder must not put files there, and a member without a Downloads
    // folder gets one.
    fs::create_directories(root / "home");
    fs::create_directories(root / "project");
    // The shell launched while this file still named a folder, so the expected result depends on
    // the setting being read when a download starts.
    root.write("config/user-dirs.dirs", "");
    const fs::path started_in = fs::current_path();
    fs::current_path(root / "project");
    std::vector<fs::path> revealed;
    for (const char* name : {"conftest.py", "package.json", "sitecustomize.py"}) {
        const std::string url = std::string("https://orvane.app/x/") + name;
        auto destination = shell->download("main", url, name);
        ASSERT_TRUE(destination) << destination.error().message;
        arrive(*destination, "print('hi')");
        shell->finish_download("main", url, true, *destination);
    }
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(started_in);

    EXPECT_TRUE(fs::is_empty(root / "project"));
    EXPECT_THAT(names_in(root / "home/Downloads"),
                ElementsAre("conftest.py", "package.json", "sitecustomize.py"));
    EXPECT_EQ(shell->backend().revealed_files.size(), 3u);
}

// HOME is a regular file here, so no folder can be created beneath it. The download is refused
// before any entry is made, and the notification shows only the last part of the suggested name,
// without the "../".
TEST_F(Downloads, WhenNoDownloadsFolderCanBeMadeTheDownloadFails) {
    root.write("home", "a file where the home folder should be");
    root.write("config/user-dirs.dirs", "");
    const std::string url = "https://orvane.app/files/42/report.pdf";

    auto destination = shell->download("main", url, "../report.pdf");
    ASSERT_FALSE(destination);
    EXPECT_EQ(destination.error().kind, ErrorKind::Denied);
    EXPECT_THAT(shell->backend().notifications, ElementsAre(Pair("Download failed", "report.pdf")));
    EXPECT_THAT(in_progress(), IsEmpty());
}

TEST_F(Downloads, ACancellingHookLeavesNothing) {
    shell::WindowSettings settings;
    settings.label = "other";
    settings.url = "https://orvane.app/";
    // Returning false from a window's own handler cancels the download, which the caller sees as a
    // Denied error.
    settings.download_handler = [](shell::DownloadEvent&) { return false; };
    ASSERT_TRUE(shell->app().create_window(settings));

    auto cancelled = shell->download("other", "https://orvane.app/a.zip", "a.zip");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Denied);
    EXPECT_TRUE(fs::is_empty(disk));
}

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A crash or a power loss leaves the staging folders of downloads under way.
// At start the shell removes those that are its own, and nothing else; a
// second launch, which hands over to the running shell, removes nothing.
TEST_F(Downloads, LeftoversOfDownloadsCutShortAreRemovedAtStart) {
    const auto staging = [&](const char* name, mode_t mode) {
        fs::create_directory(disk / name);
        ::chmod((disk / name).c_str(), mode);
        return disk / name;
    };
    const auto member_file = root.write("home/notes.txt", "member's notes");
    // As the web view leaves a download under way: the partial file, and
    // the destination kept as an empty file.
    root.write("disk/.orvane-download-Ab12Cd/report.pdf.wkdownload", "half");
    root.write("disk/.orvane-download-Ab12Cd/report.pdf", "");
    staging(".orvane-download-Ab12Cd", 0700);
    staging(".orvane-download-Ef34Gh", 0700);
    staging(".orvane-download-Gh78Ij", 0700);
    fs::create_symlink(member_file, disk / ".orvane-download-Gh78Ij/notes.txt.wkdownload");
    // What must stay: a file and a link named like one, one not private,
    // one holding a finished file (kept there when it could not be moved),
    // another user's, and the member's own folders.
    root.write("disk/.orvane-download-Ij56Kl", "a file");
    root.write("elsewhere/data.csv.wkdownload", "someone's");
    ::chmod((root / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(root / "elsewhere", disk / ".orvane-download-Mn78Op");
    root.write("disk/.orvane-download-Qr90St/a.zip.wkdownload", "half");
    staging(".orvane-download-Qr90St", 0755);
    root.write("disk/.orvane-download-Uv12Wx/report.pdf", "%PDF whole");
    staging(".orvane-download-Uv12Wx", 0700);
    staging("notes", 0700);
    std::set<fs::path> kept = {".orvane-download-Ij56Kl", ".orvane-download-Mn78Op",
                               ".orvane-download-Qr90St", ".orvane-download-Uv12Wx", "notes"};
    if (::geteuid() == 0) {
        root.write("disk/.orvane-download-Yz90Ab/b.iso.wkdownload", "theirs");
        ASSERT_EQ(::chown((disk / ".orvane-download-Yz90Ab").c_str(), 65534, 65534), 0);
        staging(".orvane-download-Yz90Ab", 0700);
        kept.insert(".orvane-download-Yz90Ab");
    }

    auto started = testing::launched_shell();
    EXPECT_EQ(names_in(disk), kept);
    EXPECT_EQ(testing::read_file(member_file), "member's notes");
    EXPECT_EQ(testing::read_file(root / "elsewhere/data.csv.wkdownload"), "someone's");
    EXPECT_EQ(testing::read_file(disk / ".orvane-download-Uv12Wx/report.pdf"), "%PDF whole");

    // The running shell's own download, under way when a second launch
    // hands over, and when a shell of another session starts.
    auto under_way = started->download("main", "https://orvane.app/big.iso", "big.iso");
    ASSERT_TRUE(under_way);
    arrive(under_way->string() + ".wkdownload", "part");
    started->reopen();
    auto other_session = testing::launched_shell();
    EXPECT_TRUE(fs::exists(under_way->string() + ".wkdownload"));
}

// File systems that can neither rename without replacing nor link (vfat
// through FUSE, VirtualBox shared folders, some network file systems), made
// so by the fault library linked into these tests: a finished download still
// arrives, and never in the place of a file that is there.
TEST_F(Downloads, ArrivesWhereNoReplacingRenameAndNoLinkExist) {
    ScopedVariable no_noreplace{"ORVANE_FAULT_NO_NOREPLACE", "1"};
    ScopedVariable no_link{"ORVANE_FAULT_NO_LINK", "1"};
    struct Case {
        const char* why;
        const char* name;
        std::optional<const char*> fault;
    } cases[] = {
        {"renamed over a name taken for it", "report.pdf", std::nullopt},
        {"copied where a rename cannot replace", "data.csv", "ORVANE_FAULT_NO_RENAME_OVER"},
    };
    const std::string contents(100000, 'x');
    for (const auto& c : cases) {
        std::optional<ScopedVariable> fault;
        if (c.fault) {
            fault.emplace(*c.fault, "1");
        }
        root.write(fs::path("disk") / c.name, "the member's own");
        const std::string url = std::string("https://orvane.app/files/") + c.name;
        auto destination = shell->download("main", url, c.name);
        ASSERT_TRUE(destination) << c.why;
        arrive(*destination, contents);
        shell->finish_download("main", url, true, *destination);

        const fs::path numbered = disk / downloads::numbered_name(c.name, 1);
        EXPECT_EQ(testing::read_file(disk / c.name), "the member's own") << c.why;
        EXPECT_TRUE(testing::read_file(numbered) == contents) << c.why;
        EXPECT_EQ(mode_of(numbered) & 0600, 0600u) << c.why;
    }
    EXPECT_THAT(shell->backend().revealed_files,
                ElementsAre(disk / "report (1).pdf", disk / "data (1).csv"));
    EXPECT_THAT(shell->backend().notifications, IsEmpty());
    EXPECT_THAT(names_in(disk),
                ElementsAre("data (1).csv", "data.csv", "report (1).pdf", "report.pdf"));
}

// Where no way of moving it works, not even a copy (here, a copy cut short
// by the limit on file sizes), the finished file stays where it arrived and
// the member is told where.
TEST_F(Downloads, AFileThatCannotBeMovedIsKeptWhereItArrived) {
    ScopedVariable no_noreplace{"ORVANE_FAULT_NO_NOREPLACE", "1"};
    ScopedVariable no_link{"ORVANE_FAULT_NO_LINK", "1"};
    ScopedVariable no_rename_over{"ORVANE_FAULT_NO_RENAME_OVER", "1"};
    const std::string url = "https://orvane.app/files/big.iso";
    auto destination = shell->download("main", url, "big.iso");
    ASSERT_TRUE(destination);
    const std::string contents(200000, 'x');
    arrive(*destination, contents);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    shell->finish_download("main", url, true, *destination);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(testing::read_file(*destination) == contents);
    EXPECT_THAT(names_in(disk), ElementsAre(destination->parent_path().filename()));
    EXPECT_THAT(
        shell->backend().notifications,
        ElementsAre(Pair("Could not move a download", "It is kept in " + destination->string())));
    EXPECT_THAT(shell->backend().revealed_files, IsEmpty());
    EXPECT_THAT(in_progress(), IsEmpty());
}

}  // namespace
}  // namespace orvane
