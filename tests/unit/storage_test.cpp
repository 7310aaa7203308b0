/*
 * Checks on real files that folders and files come out private to the user, that links are not
 * followed, and that reads are bounded and name the path that failed. The tests build entries in a
 * temporary folder, call a storage function, then look at modes, contents and error text. The file
 * mode mask is shared by the whole process, so a test that changes it puts it back or runs in a
 * child process.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "storage/private_files.hpp"
#include "temp_folder.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using testing::TempFolder;

// lstat describes a link itself, so a link left in place cannot pass with its target's mode. The
// mask drops the file type and keeps the permission, set-id and sticky bits. A failed lstat is
// recorded as a test failure and yields 0 from the zeroed status.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Both missing levels must come out 0700, while the parent that already exists keeps the 0755 it
// is given beforehand.
TEST(PrivateFolder, CreatesTheFolderAndMissingParentsForThisUserOnly) {
    TempFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    const auto folder = temp / "share" / "app.orvane.Orvane";

    auto made = storage::private_folder(folder);

    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, folder);
    EXPECT_EQ(mode_of(folder), 0700);
    EXPECT_EQ(mode_of(temp / "share"), 0700);
    EXPECT_EQ(mode_of(temp.path()), 0755) << "an existing parent is the member's own business";
}

TEST(PrivateFolder, NarrowsAWiderFolderAndWhatItHoldsWithoutFollowingLinks) {
    TempFolder temp;
    const auto folder = temp / "data";
    const auto cookies = temp.write("data/web/cookies.sqlite", "secret");
    const auto outside = temp.write("outside.txt", "not ours to change");
    ::chmod(outside.c_str(), 0644);
    ::chmod(cookies.c_str(), 0644);
    ::chmod((folder / "web").c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    // The link sits inside the tree being narrowed: a chmod that followed it would change the 0644
    // of `outside.txt`.
    std::filesystem::create_symlink(outside, folder / "web" / "link");

    ASSERT_TRUE(storage::private_folder(folder));

    EXPECT_EQ(mode_of(folder), 0700);
    EXPECT_EQ(mode_of(folder / "web"), 0700);
    EXPECT_EQ(mode_of(cookies), 0600);
    EXPECT_EQ(mode_of(outside), 0644);
}

TEST(PrivateFolder, RefusesALinkOrAFileWithoutWritingThroughIt) {
    TempFolder temp;
    std::filesystem::create_directory(temp / "target");
    ::chmod((temp / "target").c_str(), 0755);
    std::filesystem::create_directory_symlink(temp / "target", temp / "linked");
    temp.write("file", "");

    auto linked = storage::private_folder(temp / "linked");
    auto file = storage::private_folder(temp / "file");

    ASSERT_FALSE(linked);
    EXPECT_THAT(linked.error().message, HasSubstr("is a link, not a folder"));
    // Following the link would show in its target as a narrowed mode or a new entry, so both are
    // checked.
    EXPECT_EQ(mode_of(temp / "target"), 0755);
    EXPECT_TRUE(std::filesystem::is_empty(temp / "target"));
    ASSERT_FALSE(file);
    EXPECT_THAT(file.error().message, HasSubstr("is not a folder"));
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    TempFolder temp;
    const auto folder = temp / "theirs";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    // Root may change this folder whoever owns it, so the refusal has to come from looking at the
    // owner, not from a permission error.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);

    auto refused = storage::private_folder(folder);

    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message, HasSubstr("belongs to another user (uid 65534)"));
    EXPECT_EQ(mode_of(folder), 0777);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(PrivateFile, IsWrittenForThisUserOnlyAndReplacesALinkInsteadOfFollowingIt) {
    TempFolder temp;
    const auto target = temp.write("target", "untouched");
    const auto state = temp / "window-state.json";
    std::filesystem::create_symlink(target, state);
    // Under 022 a file created as 0666 would come out 0644, so the mask alone cannot explain 0600.
    // It is restored before the first ASSERT, which could leave the test early.
    const mode_t before = ::umask(022);

    auto written = storage::write_private_file(state, "{\"main\":{}}");

    ::umask(before);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(mode_of(state), 0600);
    EXPECT_EQ(testing::read_file(state), "{\"main\":{}}");
    EXPECT_EQ(testing::read_file(target), "untouched");
    // The two are `target` and the new file; a leftover temporary file would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 2)
        << "nothing is left aside";
}

TEST(ReadFile, GivesEveryByteOrSaysWhichFileFailed) {
    TempFolder temp;
    // The length is given because of the NUL: without it the string would stop after 6 of its 12
    // bytes.
    const std::string bytes("line\r\n\0\xff end", 12);
    auto read = storage::read_file(temp.write("data", bytes));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, bytes);

    auto missing = storage::read_file(temp / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "cannot read " + (temp / "missing").string() + ": No such file or directory");
}

// The limit is inclusive: five bytes pass with 5 and fail with 4. A link is refused even when it
// leads to a regular file.
TEST(ReadFile, ARegularFileUpToItsLimitOnly) {
    TempFolder temp;
    const auto file = temp.write("data", "12345");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(file, temp / "link");
    std::filesystem::create_directory(temp / "folder");
    struct Case {
        std::string name;
        std::size_t limit;
        std::string outcome;  // the text, or the error
    };
    const Case cases[] = {
        {"data", 5, "12345"},
        {"data", 4, (temp / "data").string() + " is larger than 4 bytes"},
        {"fifo", 5, (temp / "fifo").string() + " is not a file"},
        {"link", 5,
         "cannot read " + (temp / "link").string() + ": Too many levels of symbolic links"},
        {"folder", 5, (temp / "folder").string() + " is not a file"},
    };
    for (const auto& c : cases) {
        auto read = storage::read_regular_file(AT_FDCWD, temp / c.name, c.limit);
        EXPECT_EQ(read ? *read : read.error().message, c.outcome) << c.name;
    }
}

// In a process of its own: the mask is remembered once per process, and
// other tests of this binary may have turned it private already.
TEST(PrivateByDefaultDeathTest, TheProcessCreatesPrivatelyAndRemembersTheMembersMask) {
    // The mask 027 has to be set before the call that remembers it. umask returns the mask it
    // replaces, so setting PRIVATE_UMASK again reveals what the call left in force. The child's
    // exit status carries the verdict: 0 if both values match, otherwise 1.
    EXPECT_EXIT(
        {
            ::umask(027);
            storage::make_private_by_default();
            const mode_t in_force = ::umask(storage::PRIVATE_UMASK);
            const auto remembered = storage::member_umask();
            std::exit(in_force == storage::PRIVATE_UMASK && remembered && *remembered == 027 ? 0
                                                                                             : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane
