// The administrator step: the installer that root runs, against real app
// folders, archives packed by the release tool and real signatures; and the
// member's side, which runs the rights tool found on PATH (a stand-in here
// that records its arguments and answers as pkexec does).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app_folder.hpp"
#include "release.hpp"
#include "release_key.hpp"
#include "temp_folder.hpp"
#include "updates/administrator.hpp"
#include "updates/install.hpp"

namespace orvane::updates {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Both release::pack and the installer's trust get this one value, so none of the refusals below
// can come from two identifiers that differ.
constexpr std::string_view IDENTIFIER = "app.orvane.Orvane";

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller's next line reads it. Truncating lets the same path carry a new archive or
// signature for each case.
void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A publisher's key, and the trust an installer of the running 0.1.11
// places in it.
struct Publisher : testing::ReleaseKey {
    InstallerTrust trust;

    static Publisher make() {
        auto key = ReleaseKey::make();
        // The public key is copied out here, before the key itself is moved into the base below.
        // Required makes a signature without a version a refusal, and 0.1.11 is the running
        // version that a release has to be newer than.
        InstallerTrust trust{.pubkey = key.pubkey(),
                             .rule = minisign::SignedVersion::Required,
                             .running = *semver::parse("0.1.11"),
                             .identifier = std::string(IDENTIFIER)};
        return {std::move(key), std::move(trust)};
    }
};

// The refused cases, the links, the good install and the repeat share one app folder, in that
// order: each refusal must leave it as it was, or the later steps would start from something other
// than 0.1.11.
TEST(AdministratorInstaller, InstallsOnlyWhatItVerifiedItselfAndNothingTwice) {
    TempFolder folder;
    const auto app = testing::make_app(folder, "apps/Orvane", "0.1.11");
    const auto release_app = testing::make_app(folder, "release/Orvane", "1.4.0");
    ASSERT_TRUE(release::pack(release_app, folder / "app.tar.gz", std::string(IDENTIFIER)));
    const std::string archive = testing::read_file(folder / "app.tar.gz");
    const Publisher publisher = Publisher::make();
    // Makes signatures that are well formed over the very same bytes, so that the key alone is
    // wrong.
    const Publisher stranger = Publisher::make();
    const auto installed = testing::snapshot(app);
    // The files the member's shell kept, which the member can change at will.
    const fs::path kept_archive = folder / "kept.tar.gz";
    const fs::path kept_signature = folder / "kept.sig";
    write(kept_archive, archive);
    // The trusted comment holds fields parted by tabs; its version field is what gets compared
    // with the version handed to the installer.
    const std::string good = publisher.signature(archive, "file:app\tversion:1.4.0");

    struct Case {
        const char* what;
        std::string archive;
        std::string signature;
        std::string version;
        std::string error;
    };
    // Each row spoils one thing and keeps the rest acceptable, so the message shows which check
    // refused. In the fifth, for example, signature and announced version agree on 0.1.11, which
    // leaves the comparison with the app's own version as the reason to refuse.
    const Case refused[] = {
        {"an archive changed after the shell verified it", archive + "!", good, "1.4.0",
         "The signature verification failed"},
        {"another key", archive, stranger.signature(archive, "version:1.4.0"), "1.4.0",
         "The signature was created with a different key than the one provided"},
        {"a signature without its version, announced as a newer one", archive,
         publisher.signature(archive, "file:app"), "9.9.9",
         "the update's signature does not name its version, and this build installs only "
         "releases signed with their version (announced: 9.9.9)"},
        {"signed for another version", archive, good, "1.4.1",
         "The update was signed for version 1.4.0 but the update endpoint announced version "
         "1.4.1. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {"not newer than the running app", archive, publisher.signature(archive, "version:0.1.11"),
         "0.1.11", app.string() + " holds 0.1.11, which 0.1.11 would not update"},
        {"not a version", archive, good, "latest", "the version latest is not a version: "},
    };
    for (const auto& c : refused) {
        write(kept_archive, c.archive);
        write(kept_signature, c.signature);
        auto done = install_handed_release(app / "orvane", kept_archive, kept_signature, c.version,
                                           publisher.trust);
        ASSERT_FALSE(done) << c.what;
        // Compared by its beginning because the last row's expected text stops at the colon,
        // before the reason that the message goes on to give.
        EXPECT_TRUE(done.error().message.starts_with(c.error))
            << c.what << ": " << done.error().message;
        EXPECT_EQ(testing::snapshot(app), installed) << c.what;
    }

    // A link or a FIFO where the member said the archive is: never followed,
    // never waited on.
    fs::create_symlink(kept_archive, folder / "link.tar.gz");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: an
    // installer that waited would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder / "fifo.tar.gz").c_str(), 0600), 0);
    // The last row above left the intact archive in kept_archive, and this signature fits it. A
    // followed link would therefore install 1.4.0, so the refusal has to come from the kind of
    // file.
    write(kept_signature, good);
    for (const char* name : {"link.tar.gz", "fifo.tar.gz"}) {
        EXPECT_FALSE(install_handed_release(app / "orvane", folder / name, kept_signature, "1.4.0",
                                            publisher.trust))
            << name;
    }

    // Written afresh so that the good install does not depend on which refused row came last.
    write(kept_archive, archive);
    auto done = install_handed_release(app / "orvane", kept_archive, kept_signature, "1.4.0",
                                       publisher.trust);
    ASSERT_TRUE(done) << done.error().message;
    auto now = testing::snapshot(app);
    // The installed folder has one entry that the release folder lacks, the record of the
    // installed version. 420 is the mode 0644 in decimal (6*64 + 4*8 + 4). Extracting the entry
    // also removes it, which lets the next line compare the two folders exactly.
    EXPECT_EQ(now.extract("installed-release").mapped(), "file 420 1.4.0\n");
    EXPECT_EQ(now, testing::snapshot(release_app));

    // The same release again, for as long as the running version is older.
    done = install_handed_release(app / "orvane", kept_archive, kept_signature, "1.4.0",
                                  publisher.trust);
    // The trust still names 0.1.11 as running, and 1.4.0 is newer than that; the refusal rests on
    // the version the folder now holds.
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, app.string() + " holds 1.4.0, which 1.4.0 would not update");
}

// A stand-in for pkexec, first on PATH: writes its arguments, one per line,
// to ARGS, then answers with STATUS after writing two lines, ERROR the
// last, when ERROR is set.
class StandInRightsTool : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path tool = bin_ / "pkexec";
        write(tool,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ORVANE_TEST_ARGS\"\n"
              "if [ -n \"$ORVANE_TEST_ERROR\" ]; then\n"
              "    printf 'something first\\n%s\\n' \"$ORVANE_TEST_ERROR\" >&2\n"
              "fi\n"
              "exit \"$ORVANE_TEST_STATUS\"\n");
        // Without the execute bits the search through PATH would not run the script.
        fs::permissions(tool, fs::perms(0755));
        // Copied into a string before PATH is replaced, since the pointer from getenv need not
        // survive setenv.
        path_ = getenv("PATH");
        setenv("PATH", (bin_.path().string() + ":" + path_).c_str(), 1);
        setenv("ORVANE_TEST_ARGS", (bin_ / "args").c_str(), 1);
    }
    // The environment belongs to the whole process, so later tests would inherit these values. The
    // status and the error are set in the test's body but cleared here, which also covers a body
    // that an ASSERT ended early.
    void TearDown() override {
        setenv("PATH", path_.c_str(), 1);
        unsetenv("ORVANE_TEST_ARGS");
        unsetenv("ORVANE_TEST_STATUS");
        unsetenv("ORVANE_TEST_ERROR");
    }

    TempFolder bin_;
    std::string path_;
};

TEST_F(StandInRightsTool, TheMembersSideRunsTheInstallerAsOneCommandAndSaysWhyItDidNot) {
    // The space, the apostrophe and $HOME are what a shell would split, quote or expand; if one
    // read the command, the recorded arguments would differ from these paths.
    const KeptRelease release{.version = "1.4.0",
                              .archive = "/home/member/.cache/it's here/orvane-1.4.0.tar.gz",
                              .signature = "/home/member/.cache/$HOME/orvane-1.4.0.tar.gz.sig",
                              .app_folder = "/usr/local/lib/orvane"};
    struct Case {
        const char* status;
        const char* error;
        std::string outcome;  // empty: installed
    };
    // 126 and 127 get wordings of their own, the second followed by the tool's last line. Another
    // failure is reported by its last line alone, or by its status when nothing was written. An
    // expected text without "something first" shows that the earlier line is dropped.
    const Case cases[] = {
        {"0", "", ""},
        {"126", "", "the administrator prompt was dismissed"},
        {"127", "Error executing command as another user: Not authorized",
         "administrator rights were refused: Error executing command as another user: Not "
         "authorized"},
        {"1", "The signature verification failed", "The signature verification failed"},
        {"1", "", "the installer failed with status 1"},
    };
    for (const auto& c : cases) {
        setenv("ORVANE_TEST_STATUS", c.status, 1);
        setenv("ORVANE_TEST_ERROR", c.error, 1);
        auto done = install_with_rights(release);
        if (c.outcome.empty()) {
            EXPECT_TRUE(done) << c.status << ": " << done.error().message;
        } else {
            ASSERT_FALSE(done) << c.status;
            EXPECT_EQ(done.error().message, c.outcome) << c.status;
        }
        // Each argument whole, as the installer must receive it: no shell
        // ever reads them.
        EXPECT_EQ(testing::read_file(bin_ / "args"),
                  "/usr/local/lib/orvane/orvane-install-update\n"
                  "/home/member/.cache/it's here/orvane-1.4.0.tar.gz\n"
                  "/home/member/.cache/$HOME/orvane-1.4.0.tar.gz.sig\n"
                  "1.4.0\n")
            << c.status;
    }

    setenv("PATH", bin_.path().c_str(), 1);
    fs::remove(bin_ / "pkexec");
    auto missing = install_with_rights(release);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "pkexec: No such file or directory");
}

}  // namespace
}  // namespace orvane::updates
