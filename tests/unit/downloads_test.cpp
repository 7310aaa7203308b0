/*
 * Tests a download's way from the suggested name to the finished file. A name is made plain, stage
 * picks a path in a private folder inside the download folder, the web view writes there, and
 * deliver moves the file out under a free name or discard drops it. Further tests cover whether a
 * download arrived whole, which downloads nobody asked for, and how the download folder is found
 * and vetted. The file tests work on real files in temporary folders.
 */
#include "downloads/downloads.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "storage/private_files.hpp"
#include "temp_folder.hpp"

namespace orvane::downloads {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempFolder;

// The first dot counts, not the last, so a compound ending stays together: notes.final.pdf becomes
// notes (1).final.pdf. A name that starts with its dot gets the number in front.
TEST(DownloadName, NumberGoesBeforeTheFirstDot) {
    struct Case {
        std::string_view name;
        unsigned n;
        std::string_view numbered;
    } cases[] = {
        {"report.pdf", 2, "report (2).pdf"},
        {"notes.final.pdf", 1, "notes (1).final.pdf"},
        {".env", 1, " (1).env"},
        {"README", 12, "README (12)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbered_name(c.name, c.n), c.numbered) << c.name;
    }
}

// What follows the last slash or backslash is kept, then control and direction characters and
// leading dots go. If nothing is left, the name is "download". Removing characters can bring forth
// a new leading dot, so the dots must be judged on what remains.
TEST(DownloadName, SuggestedNamesBecomeOnePlainNameInTheFolder) {
    // Names are cut to 240 bytes with the extension kept: 236 letters and the four bytes of
    // ".pdf".
    const std::string long_stem(300, 'a');
    std::string accents;
    // 150 characters make 300 bytes. Of these 236 fit before ".pdf", which is 118 whole
    // characters.
    for (int i = 0; i < 150; ++i) {
        accents += "\xc3\xa9";  // é, two bytes
    }
    struct Case {
        // A std::string, as one case holds a zero byte that would end a C string; its length of 9
        // is given for that reason.
        std::string suggested;
        std::string safe;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"caf\xc3\xa9 menu.pdf", "caf\xc3\xa9 menu.pdf"},
        {"../../.bashrc", "bashrc"},
        // Never hidden, never shown other than it reads.
        {".bash_profile", "bash_profile"},
        {"...config.py", "config.py"},
        {"\u202e.bashrc", "bashrc"},
        {"invoice\u202efdp.exe", "invoicefdp.exe"},
        // LRM, RLM, ALM, LRE, RLE, PDF, LRO, LRI, RLI, FSI, PDI
        {"a\u200e\u200f\u061c\u202a\u202b\u202c\u202db\u2066\u2067\u2068\u2069", "ab"},
        {"/etc/cron.d/job", "job"},
        {"C:\\Users\\m\\setup.exe", "setup.exe"},
        {"..\\..\\start.bat", "start.bat"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"folder/", "download"},
        {"a/..", "download"},
        {".\x01.", "download"},  // what is left after the control is ".."
        {"\n\t", "download"},
        {std::string("evil\0.txt", 9), "evil.txt"},
        {"data.csv\r\n", "data.csv"},
        {"\x1b[31mred.txt", "[31mred.txt"},
        {"next\xc2\x85line.txt", "nextline.txt"},  // C1 control (NEL)
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},    // invalid byte → U+FFFD
        {"..\xc0\xaf..\xc0\xafx",
         "\xef\xbf\xbd\xef\xbf\xbd..\xef\xbf\xbd\xef\xbf\xbdx"},  // overlong "/"
        {long_stem + ".pdf", std::string(236, 'a') + ".pdf"},
        {accents + ".pdf", accents.substr(0, 236) + ".pdf"},  // cut between characters
        {"x." + long_stem, ("x." + long_stem).substr(0, 240)},
        // The extension leaves one byte, too few for "\xc3\xa9": keeping the
        // extension alone would hide the file.
        {"\xc3\xa9." + std::string(238, 'x'), "\xc3\xa9." + std::string(237, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
    }
}

// What the web view does with a staged destination: it writes a partial
// file next to it, following a link found there, and renames it into place.
void write_as_the_web_view(const fs::path& destination, std::string_view contents) {
    const fs::path partial = destination.string() + ".wkdownload";
    // The temporary stream is closed at the end of this statement, so the contents are on file
    // before the rename.
    std::ofstream(partial, std::ios::binary) << contents;
    fs::rename(partial, destination);
}

// Stages, writes and delivers one download.
Result<fs::path> download_into(const fs::path& folder, std::string_view suggested,
                               std::string_view contents) {
    // The steps must run in this order: deliver takes the path that stage chose and needs the file
    // already there.
    auto staged = stage(folder, suggested);
    if (!staged) {
        return staged;
    }
    write_as_the_web_view(*staged, contents);
    return deliver(*staged);
}

// A set, so that comparisons do not depend on the order in which the system lists a folder.
std::set<fs::path> names_in(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename());
    }
    return names;
}

// Looks at the entry itself and not at what a link points to. The mask keeps the permission bits
// together with setuid, setgid and sticky, so an unexpected special bit fails a comparison too.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The same name staged twice must give two folders, so downloads running side by side cannot touch
// each other's partial files. The staging folder lies directly in the download folder.
TEST(DownloadFile, EachDownloadIsStagedInAFolderOfItsOwnThatOnlyThisUserCanEnter) {
    TempFolder folder;
    auto first = stage(folder.path(), "../../.bashrc");
    auto second = stage(folder.path(), "../../.bashrc");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->parent_path(), second->parent_path());
    for (const auto& staged : {*first, *second}) {
        EXPECT_EQ(staged.filename(), "bashrc");
        EXPECT_EQ(staged.parent_path().parent_path(), folder.path());
        EXPECT_TRUE(staged.parent_path().filename().string().starts_with(STAGING_PREFIX));
        // Mode 0700 keeps other users from planting a link where the web view is about to write.
        EXPECT_EQ(mode_of(staged.parent_path()), 0700u);
        EXPECT_FALSE(fs::exists(staged));  // the web view creates it
    }

    // A download folder that has gone is an error; stage does not make it anew.
    auto missing = stage(folder / "gone", "report.pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Io);
    EXPECT_THAT(missing.error().message,
                ::testing::HasSubstr("in " + (folder / "gone").string() + ": No such file"));
}

TEST(DownloadFile, ArrivesUnderTheNextFreeNumberAndLeavesOtherFilesAlone) {
    TempFolder folder;
    folder.write("report.pdf", "first");
    folder.write("report (1).pdf", "second");
    fs::create_directory(folder / "photo.png");

    auto report = download_into(folder.path(), "report.pdf", "third");
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(*report, folder / "report (2).pdf");
    EXPECT_EQ(read_file(*report), "third");
    EXPECT_EQ(read_file(folder / "report.pdf"), "first");
    EXPECT_EQ(read_file(folder / "report (1).pdf"), "second");
    EXPECT_EQ(download_into(folder.path(), "photo.png", "png").value(), folder / "photo (1).png");
    // Nothing holds this name yet, so the first download gets it without a number.
    EXPECT_EQ(download_into(folder.path(), "notes.final.pdf", "a").value(),
              folder / "notes.final.pdf");
    EXPECT_EQ(download_into(folder.path(), "notes.final.pdf", "b").value(),
              folder / "notes (1).final.pdf");
    // No staging folder is left behind.
    EXPECT_THAT(
        names_in(folder.path()),
        ::testing::ElementsAre("notes (1).final.pdf", "notes.final.pdf", "photo (1).png",
                               "photo.png", "report (1).pdf", "report (2).pdf", "report.pdf"));
}

// A link at a final name must count as taken, neither followed nor replaced. The partial file is
// written in the staging folder, so a link waiting for it in the download folder is never opened.
TEST(DownloadFile, PlantedLinksNeverLeadOutsideTheFolder) {
    TempFolder root;
    const fs::path downloads = root / "Downloads";
    fs::create_directory(downloads);
    const auto profile = root.write("home/.profile", "member's own");
    const auto notes = root.write("home/notes.txt", "member's notes");
    // Links at the final names, one dangling, and at the partial file the
    // web view would write through were it handed a path in this folder.
    fs::create_symlink(notes, downloads / "notes.txt");
    // The target does not exist, so a check that follows links would call the name free, and
    // writing through it would create a file in home.
    fs::create_symlink(root / "home/created-by-link", downloads / "data.csv");
    fs::create_symlink(profile, downloads / "report.pdf.wkdownload");

    EXPECT_EQ(download_into(downloads, "notes.txt", "x").value(), downloads / "notes (1).txt");
    EXPECT_EQ(download_into(downloads, "data.csv", "x").value(), downloads / "data (1).csv");
    // The link stands at the partial file's name and not at report.pdf, so this download needs no
    // number.
    EXPECT_EQ(download_into(downloads, "report.pdf", "x").value(), downloads / "report.pdf");
    // The path that points into home is reduced to its last part, and the leading dot is dropped.
    EXPECT_EQ(download_into(downloads, "../home/.profile", "x").value(), downloads / "profile");

    EXPECT_EQ(read_file(profile), "member's own");
    EXPECT_EQ(read_file(notes), "member's notes");
    // The same two names as before show that created-by-link was not made through the dangling
    // link.
    EXPECT_THAT(names_in(root / "home"), ::testing::ElementsAre(".profile", "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(downloads / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(downloads / "data.csv"));
}

// Looking for a free name and taking it must be one step. Were they two, a pair of threads could
// find the same number free and one file would replace the other.
TEST(DownloadFile, DownloadsEndingTogetherNeverShareAName) {
    TempFolder folder;
    constexpr int THREADS = 8, EACH = 25;
    // Sized before the threads start, so each thread appends to its own element and no lock is
    // needed.
    std::vector<std::vector<fs::path>> chosen(THREADS);
    std::latch start(THREADS);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                std::vector<fs::path> staged;
                for (int k = 0; k < EACH; ++k) {
                    staged.push_back(stage(folder.path(), "same.bin").value_or(""));
                    // Gives each file contents of its own, from 0 to 199: thread 3 writes 79 for
                    // its k of 4.
                    write_as_the_web_view(staged.back(), std::to_string(i * EACH + k));
                }
                // Holds each thread until the last has finished staging, so that the deliveries
                // overlap.
                start.arrive_and_wait();
                for (const auto& file : staged) {
                    // An empty path stands for a failure, which is looked for below.
                    chosen[i].push_back(deliver(file).value_or(""));
                }
            });
        }
    }
    std::set<std::string> contents;
    std::set<fs::path> distinct;
    for (const auto& paths : chosen) {
        distinct.insert(paths.begin(), paths.end());
        for (const auto& path : paths) {
            contents.insert(read_file(path));
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(THREADS * EACH));
    EXPECT_FALSE(distinct.contains(""));
    // Different names alone would not show an overwritten file; 200 different contents do.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(THREADS * EACH));
    // Exactly the delivered files are left, so the staging folders are gone as well.
    EXPECT_EQ(names_in(folder.path()).size(), static_cast<std::size_t>(THREADS * EACH));
}

TEST(DownloadFile, ArrivesWithTheMembersModesAndWithoutItsStagingFolder) {
    // The process keeps its files private; the member's own mask is what a
    // download gets.
    const mode_t before = ::umask(022);
    // Called while the mask is 022 and before the old one is put back. The mask belongs to the
    // whole process, so leaving it changed would affect later tests.
    storage::make_private_by_default();
    ::umask(before);
    // Must hold a value, as it is dereferenced below.
    ASSERT_TRUE(storage::member_umask());

    TempFolder folder;
    auto staged = stage(folder.path(), "report.pdf");
    ASSERT_TRUE(staged);
    write_as_the_web_view(*staged, "%PDF");
    // Sets 0600, so the check below passes only if deliver changes the mode itself.
    fs::permissions(*staged, fs::perms::owner_read | fs::perms::owner_write);
    auto delivered = deliver(*staged);
    ASSERT_TRUE(delivered) << delivered.error().message;
    // The usual rule for a new file: with a mask of 022, 0666 becomes 0644.
    EXPECT_EQ(mode_of(*delivered), 0666 & ~*storage::member_umask());
    EXPECT_FALSE(fs::exists(staged->parent_path()));

    // A download whose file is gone, and one that failed: nothing arrives,
    // nothing is left.
    auto gone = stage(folder.path(), "gone.txt");
    ASSERT_TRUE(gone);
    // No file was written to this staged path, so there is nothing to move. The error must still
    // take the staging folder with it.
    auto nothing = deliver(*gone);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, ErrorKind::NotFound);
    auto failed = stage(folder.path(), "half.zip");
    ASSERT_TRUE(failed);
    // Only the partial file exists, as when a transfer breaks off before the rename.
    std::ofstream(failed->string() + ".wkdownload") << "half";
    discard(*failed);
    // Covers both cases above: neither the two names nor their staging folders remain.
    EXPECT_THAT(names_in(folder.path()), ::testing::ElementsAre("report.pdf"));
}

// The first number is what arrived, the second what was announced, with 0 for no announcement.
// Without an encoding they must be equal, so one byte too many fails like a short file. With one,
// the first counts decoded bytes and the second encoded ones: 14702 against 4586 is no error.
TEST(DownloadCompletion, WhatArrivedIsHeldAgainstContentLengthOnlyWhereBothCountTheSameBytes) {
    struct Case {
        const char* why;
        shell::DownloadEvent::Body body;
        bool whole;
    } cases[] = {
        {"all announced bytes", {4096, 4096, ""}, true},
        {"cut short by a clean close", {13, 4096, ""}, false},
        {"more than announced", {4097, 4096, ""}, false},
        {"nothing announced", {13, 0, ""}, true},
        {"identity is no encoding", {13, 4096, "identity"}, false},
        // Decoded bytes against the bytes sent: the decoder checked its end.
        {"gzip, decoded to more", {14702, 4586, "gzip"}, true},
        {"brotli", {200, 57, "br"}, true},
        {"an encoding named in capitals", {200, 57, "GZIP"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arrived_whole(c.body), c.whole) << c.why;
    }
}

// A user's click clears any page. Without one, the page must have the app's own origin, with
// scheme, host and port all equal; a blob page counts under the origin inside its address. A page
// that is empty or cannot be parsed is taken as foreign.
TEST(UnaskedDownloads, AreThoseAnotherSitesPageStartedWithoutAClick) {
    constexpr std::string_view APP = "https://orvane.app";
    struct Case {
        const char* page;
        bool user_gesture;
        bool unasked;
    } cases[] = {
        {"https://orvane.app/sessions/1", false, false},
        {"https://orvane.app/sessions/1", true, false},
        {"blob:https://orvane.app/5f0c1e2a-aa", false, false},  // a page the app made
        {"https://evil.example/", false, true},
        {"https://evil.example/", true, false},
        {"blob:https://evil.example/5f0c1e2a-aa", false, true},
        {"https://orvane.app.evil.example/", false, true},
        {"http://orvane.app/", false, true},
        {"https://orvane.app:8443/", false, true},
        {"about:blank", false, true},
        {"", false, true},  // the web view could not say
        {"not a url", false, true},
    };
    for (const auto& c : cases) {
        shell::DownloadEvent event;
        event.page = c.page;
        event.user_gesture = c.user_gesture;
        EXPECT_EQ(unasked(event, APP), c.unasked) << c.page << " gesture " << c.user_gesture;
    }
}

// The caller owns the list of admitted starts and passes the time in, so the test runs through
// minutes without waiting.
TEST(UnaskedDownloads, AFewAMinuteStartAndNoMore) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    std::deque<std::chrono::steady_clock::time_point> starts;
    for (std::size_t i = 0; i < UNASKED_DOWNLOADS_PER_MINUTE; ++i) {
        EXPECT_TRUE(admit_unasked(starts, t0 + i * 1s)) << i;
    }
    EXPECT_FALSE(admit_unasked(starts, t0 + 5s));
    // Still within a minute of the first start. Were refusals recorded, a page that keeps trying
    // would stay locked out.
    EXPECT_FALSE(admit_unasked(starts, t0 + 59s));  // refused ones do not count
    EXPECT_EQ(starts.size(), UNASKED_DOWNLOADS_PER_MINUTE);
    // A minute after the first, one more may start.
    EXPECT_TRUE(admit_unasked(starts, t0 + 60s));
    // The call above took that place, so the list is full again.
    EXPECT_FALSE(admit_unasked(starts, t0 + 60s));
    EXPECT_TRUE(admit_unasked(starts, t0 + 10min));
    // Starts older than a minute are removed from the list, which keeps it from growing: after ten
    // minutes just the newest is left.
    EXPECT_EQ(starts.size(), 1u);
}

// A later usable line replaces an earlier one, while an unusable one leaves it standing: /first
// and then /second gives /second, but /kept and then relative gives /kept. A value must be in
// closed quotes and absolute once $HOME is filled in. $HOME counts only as a whole word, so
// $HOMEDIR is not expanded, and an escaped dollar sign is plain text.
TEST(DownloadFolder, UserDirsFileIsReadAsTheShellWouldSourceIt) {
    const fs::path home = "/home/member";
    struct Case {
        std::string_view text;
        // Empty when no line gives a usable folder, which is different from an error.
        std::optional<fs::path> folder;
    } cases[] = {
        {"# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
         "/home/member/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"/mnt/data/dl/\"\n", "/mnt/data/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/member"},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/member"},
        {"  XDG_DOWNLOAD_DIR = \"/srv/dl\"\r\n", "/srv/dl"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\" \\$x\"", "/home/member/My \"Files\" $x"},
        {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
        {"XDG_DOWNLOAD_DIR=\"/kept\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/kept"},
        {"XDG_DOWNLOAD_DIR=\"Downloads\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/dl\"", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"\\$HOME/dl\"", std::nullopt},  // a literal, relative "$HOME/dl"
        {"XDG_DOWNLOAD_DIR=\"/no/closing/quote", std::nullopt},
        {"XDG_DOWNLOAD_DIR=/unquoted", std::nullopt},
        {"# XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
        {"XDG_DOWNLOAD_DIRECTORY=\"/other/key\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_user_dirs(c.text, home), c.folder) << c.text;
    }
    // Without an absolute home, values under $HOME mean nothing.
    EXPECT_EQ(parse_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", ""), std::nullopt);
}

// XDG_CONFIG_HOME says where user-dirs.dirs is read, with .config under HOME in its place when it
// is unset or relative. If that names no folder, Downloads under HOME is used. With no HOME either
// the answer is an error, not a path relative to wherever the program was started.
TEST(DownloadFolder, IsTheMembersFolderMadeWhenMissingAndNeverTheWorkingDirectory) {
    TempFolder root;
    fs::create_directories(root / "home/Downloads");
    fs::create_directories(root / "elsewhere/dl");
    fs::create_directories(root / "bare");
    root.write("config/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"" + (root / "elsewhere/dl").string() + "\"\n");
    root.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    root.write("missing/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"" + (root / "new/disk/Downloads").string() + "\"\n");
    // A plain file where a folder would be needed, so nothing can be created beneath it.
    root.write("a-file", "");
    root.write("under-a-file/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"" + (root / "a-file/Downloads").string() + "\"\n");

    using Variables = std::map<std::string, std::string, std::less<>>;
    struct Case {
        const char* why;
        Variables variables;
        // Either the folder or the error expected, so one table serves both outcomes.
        Result<fs::path> folder;
    } cases[] = {
        {"configured folder",
         {{"HOME", root / "home"}, {"XDG_CONFIG_HOME", root / "config"}},
         root / "elsewhere/dl"},
        {"config under HOME", {{"HOME", root / "home"}}, root / "home/Downloads"},
        {"relative XDG_CONFIG_HOME is ignored",
         {{"HOME", root / "home"}, {"XDG_CONFIG_HOME", "config"}},
         root / "home/Downloads"},
        {"configured folder missing: made, with the folders above it",
         {{"HOME", root / "home"}, {"XDG_CONFIG_HOME", root / "missing"}},
         root / "new/disk/Downloads"},
        {"nothing configured, no Downloads: made in HOME",
         {{"HOME", root / "bare"}},
         root / "bare/Downloads"},
        {"no HOME, nothing configured",
         {},
         fail(ErrorKind::NotFound,
              "there is no Downloads folder: neither XDG_DOWNLOAD_DIR nor HOME names one")},
        {"a folder that cannot be made",
         {{"HOME", root / "home"}, {"XDG_CONFIG_HOME", root / "under-a-file"}},
         fail(ErrorKind::Io, "cannot create the Downloads folder " +
                                 (root / "a-file/Downloads").string() + ": Not a directory")},
    };
    for (const auto& c : cases) {
        // Stands in for the process environment, so the cases do not disturb each other or depend
        // on the machine's settings.
        const Environment env = [&](std::string_view name) -> std::optional<std::string> {
            // The map's std::less<> lets it be searched with a string_view without building a
            // string.
            auto it = c.variables.find(name);
            return it == c.variables.end() ? std::nullopt : std::optional(it->second);
        };
        const auto folder = download_folder(env);
        // Must stop the test on a mismatch, because the branches below read the value or the error
        // from both sides.
        ASSERT_EQ(folder.has_value(), c.folder.has_value()) << c.why;
        if (folder) {
            EXPECT_EQ(*folder, *c.folder) << c.why;
            EXPECT_TRUE(fs::is_directory(*folder)) << c.why;
            EXPECT_NE(*folder, fs::current_path()) << c.why;
        } else {
            EXPECT_EQ(folder.error().kind, c.folder.error().kind) << c.why;
            EXPECT_EQ(folder.error().message, c.folder.error().message) << c.why;
        }
    }
    // The folders made are the member's, with the modes their mask gives.
    const mode_t process_mask = ::umask(0);
    ::umask(process_mask);
    // The member's mask is known only once make_private_by_default has run in this process;
    // otherwise the current mask applies. With 022 the folders get 0755.
    const mode_t mode = 0777 & ~storage::member_umask().value_or(process_mask);
    // Includes the folders made on the way, which must not stay more private than the last one.
    for (const char* made : {"new", "new/disk", "new/disk/Downloads", "bare/Downloads"}) {
        EXPECT_EQ(mode_of(root / made), mode) << made;
    }
}

// Others who can write into the folder could swap or plant files there. So the owner, the mode and
// the kind of entry are checked, and a refusal is Denied with the reason in the message.
TEST(DownloadFolder, AFolderOthersCouldWriteIntoIsRefused) {
    TempFolder root;
    // Names the folder in user-dirs.dirs and asks for it with HOME unset, so no other folder can
    // be chosen in its place. The file is written again for each call.
    const auto in = [&](const fs::path& folder) {
        root.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + folder.string() + "\"\n");
        return download_folder([&](std::string_view name) -> std::optional<std::string> {
            return name == "XDG_CONFIG_HOME" ? std::optional<std::string>(root / "config")
                                             : std::nullopt;
        });
    };
    // The mask would take bits from a newly created folder, so the mode is set by chmod
    // afterwards.
    const auto made = [&](const char* name, mode_t mode) {
        fs::create_directory(root / name);
        ::chmod((root / name).c_str(), mode);
        return root / name;
    };
    root.write("plain-file", "");

    // Writable by everybody but accepted: the sticky bit, as on /tmp, keeps users from removing or
    // renaming files of others.
    EXPECT_TRUE(in(made("shared-sticky", 01777)));
    EXPECT_TRUE(in(made("own", 0755)));
    struct Case {
        fs::path folder;
        std::string says;
    } refused[] = {
        {made("shared", 0777), " can be written by other users"},
        {made("group", 0775), " can be written by other users"},
        {root / "plain-file", " is not a folder"},
    };
    for (const auto& c : refused) {
        const auto folder = in(c.folder);
        ASSERT_FALSE(folder) << c.folder;
        EXPECT_EQ(folder.error().kind, ErrorKind::Denied);
        EXPECT_EQ(folder.error().message, "the Downloads folder " + c.folder.string() + c.says);
    }
    // Giving a folder to another user takes root, so this part is skipped for an ordinary user.
    if (::geteuid() == 0) {
        // Mode 0755 would pass for the user's own folder, so the refusal here rests on the owner
        // alone.
        const auto theirs = made("theirs", 0755);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_EQ(in(theirs).error().message, "the Downloads folder " + theirs.string() +
                                                  " belongs to another user (uid 65534)");
    }
}

}  // namespace
}  // namespace orvane::downloads
