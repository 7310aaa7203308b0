#include "downloads/downloads.hpp"

#include <gmock/gmock.h>

#include <latch>
#include <map>
#include <set>
#include <thread>

#include "../support/temp_folder.hpp"

namespace orvane::downloads {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::TempFolder;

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

TEST(DownloadName, SuggestedNamesBecomeOnePlainNameInTheFolder) {
    const std::string long_stem(300, 'a');
    std::string accents;
    for (int i = 0; i < 150; ++i) {
        accents += "\xc3\xa9";  // é, two bytes
    }
    struct Case {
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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
    }
}

TEST(DownloadFile, TakesTheNextFreeNumberAndLeavesOtherFilesAlone) {
    TempFolder folder;
    folder.write("report.pdf", "first");
    folder.write("report (1).pdf", "second");
    fs::create_directory(folder / "photo.png");

    auto report = reserve(folder.path(), "report.pdf");
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(*report, folder / "report (2).pdf");
    EXPECT_TRUE(fs::is_regular_file(*report));
    EXPECT_EQ(fs::file_size(*report), 0u);
    EXPECT_EQ(read_file(folder / "report.pdf"), "first");
    EXPECT_EQ(read_file(folder / "report (1).pdf"), "second");

    EXPECT_EQ(reserve(folder.path(), "photo.png").value(), folder / "photo (1).png");
    EXPECT_EQ(reserve(folder.path(), "notes.final.pdf").value(), folder / "notes.final.pdf");
    EXPECT_EQ(reserve(folder.path(), "notes.final.pdf").value(), folder / "notes (1).final.pdf");
}

TEST(DownloadFile, PlantedLinksAndHostileNamesNeverLeadOutsideTheFolder) {
    TempFolder root;
    const fs::path downloads = root / "Downloads";
    fs::create_directory(downloads);
    const auto outside = root.write("home/.profile", "member's own");
    fs::create_symlink(outside, downloads / "notes.txt");
    fs::create_symlink(root / "home/created-by-link", downloads / "data.csv");  // dangling

    EXPECT_EQ(reserve(downloads, "notes.txt").value(), downloads / "notes (1).txt");
    EXPECT_EQ(reserve(downloads, "data.csv").value(), downloads / "data (1).csv");
    EXPECT_EQ(reserve(downloads, "../home/.profile").value(), downloads / "profile");
    EXPECT_EQ(reserve(downloads, "/etc/passwd").value(), downloads / "passwd");

    EXPECT_EQ(read_file(outside), "member's own");
    EXPECT_FALSE(fs::exists(root / "home/created-by-link"));
    std::set<fs::path> home;
    for (const auto& entry : fs::directory_iterator(root / "home")) {
        home.insert(entry.path().filename());
    }
    EXPECT_THAT(home, ::testing::ElementsAre(".profile"));
}

TEST(DownloadFile, DownloadsStartedTogetherNeverShareAFile) {
    TempFolder folder;
    constexpr int THREADS = 8, EACH = 25;
    std::vector<std::vector<fs::path>> chosen(THREADS);
    std::latch start(THREADS);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int k = 0; k < EACH; ++k) {
                    chosen[i].push_back(reserve(folder.path(), "same.bin").value_or(""));
                }
            });
        }
    }
    std::set<fs::path> distinct;
    for (const auto& paths : chosen) {
        distinct.insert(paths.begin(), paths.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(THREADS * EACH));
    EXPECT_FALSE(distinct.contains(""));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
              THREADS * EACH);
}

TEST(DownloadFile, AMissingFolderIsAnErrorNamingTheFile) {
    TempFolder root;
    auto result = reserve(root / "gone", "report.pdf");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Io);
    EXPECT_THAT(result.error().message,
                ::testing::HasSubstr((root / "gone/report.pdf").string() + ": No such file"));
}

TEST(DownloadFolder, UserDirsFileIsReadAsTheShellWouldSourceIt) {
    const fs::path home = "/home/member";
    struct Case {
        std::string_view text;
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

TEST(DownloadFolder, FallsBackToHomeDownloadsThenTheWorkingDirectory) {
    TempFolder root;
    fs::create_directories(root / "home/Downloads");
    fs::create_directories(root / "elsewhere/dl");
    root.write("config/user-dirs.dirs",
               "XDG_DOWNLOAD_DIR=\"" + (root / "elsewhere/dl").string() + "\"\n");
    root.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    root.write("missing/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/nowhere/at/all\"\n");
    const fs::path cwd = fs::current_path();

    using Variables = std::map<std::string, std::string, std::less<>>;
    struct Case {
        const char* why;
        Variables variables;
        fs::path folder;
    } cases[] = {
        {"configured folder",
         {{"HOME", root / "home"}, {"XDG_CONFIG_HOME", root / "config"}},
         root / "elsewhere/dl"},
        {"config under HOME", {{"HOME", root / "home"}}, root / "home/Downloads"},
        {"relative XDG_CONFIG_HOME is ignored",
         {{"HOME", root / "home"}, {"XDG_CONFIG_HOME", "config"}},
         root / "home/Downloads"},
        {"configured folder missing",
         {{"HOME", root / "home"}, {"XDG_CONFIG_HOME", root / "missing"}},
         root / "home/Downloads"},
        {"no Downloads at all", {{"HOME", root / "elsewhere"}}, cwd},
        {"no HOME", {}, cwd},
    };
    for (const auto& c : cases) {
        const Environment env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.variables.find(name);
            return it == c.variables.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(download_folder(env), c.folder) << c.why;
    }
}

}  // namespace
}  // namespace orvane::downloads
