// Installing update archives over a real app folder: archives made by our
// packer and by GNU tar install exactly. The release tool reads an archive
// file through a mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "app_folder.hpp"
#include "bytes.hpp"
#include "command.hpp"
#include "release.hpp"
#include "temp_folder.hpp"
#include "updates/install.hpp"

namespace orvane::updates {
namespace {

namespace fs = std::filesystem;
using testing::APP_AND_LOCK;
using testing::bytes;
using testing::install_target;
using testing::make_app;
using testing::names_in;
using testing::run_command;
using testing::snapshot;
using testing::TempFolder;

const std::string IDENTIFIER(config::build::IDENTIFIER);

TEST(InstallArchives, RealArchivesReplaceTheAppExactly) {
    TempFolder folder;
    const auto release_app = make_app(folder, "release/Orvane", "1.4.0");
    folder.write("release/Orvane/share/doc/read me.txt", "spaces are fine\n");
    // Our packer cuts a stream this long into several gzip members.
    std::string large(5 << 19, '\0');
    std::mt19937 random(3);
    for (auto& c : large) {
        c = static_cast<char>(random() % 64);
    }
    folder.write("release/Orvane/lib/large.bin", large);
    const auto released = snapshot(release_app);

    ASSERT_TRUE(release::pack(release_app, folder / "packed.tar.gz", IDENTIFIER));
    const std::vector<std::pair<std::string, std::vector<std::string>>> makers = {
        {"GNU tar of the folder",
         {"tar", "czf", folder / "gnu.tar.gz", "-C", folder / "release", "Orvane"}},
        // Entries "./orvane" and so on: the top folder is ".", dropped like any other.
        {"GNU tar of the folder's contents",
         {"tar", "czf", folder / "dot.tar.gz", "-C", release_app, "."}},
    };
    for (const auto& [what, argv] : makers) {
        auto made = run_command(argv);
        ASSERT_EQ(made.status, 0) << what << ": " << made.err;
    }
    for (const std::string archive : {"packed.tar.gz", "gnu.tar.gz", "dot.tar.gz"}) {
        const auto app = make_app(folder, "apps-" + archive + "/Orvane", "0.1.11");
        folder.write("apps-" + archive + "/Orvane/old-only", "gone after the update");
        const std::string data = testing::read_file(folder / archive);

        auto installed = install_archive(bytes(data), install_target(app), std::nullopt);
        ASSERT_TRUE(installed) << archive << ": " << installed.error().message;
        EXPECT_EQ(snapshot(app), released) << archive;
        EXPECT_EQ(names_in(app.parent_path()), APP_AND_LOCK) << archive;
        EXPECT_EQ(run_command({app / "orvane"}).out, "1.4.0\n") << archive;
    }
}

// A mapping gives the whole file, and a moved mapping keeps it.
TEST(MappedFiles, GiveTheFileAndAMovedOneKeepsIt) {
    TempFolder folder;
    std::string text(48 << 20, '\0');
    for (std::size_t i = 0; i < text.size(); i += 4096) {
        text[i] = static_cast<char>(i / 4096);
    }
    const auto file = folder.write("archive.tar.gz", text);

    for (int round = 0; round < 20; ++round) {
        auto mapped = release::MappedFile::open(file);
        ASSERT_TRUE(mapped);
    }

    std::optional<release::MappedFile> moved;
    {
        auto mapped = release::MappedFile::open(file);
        ASSERT_TRUE(mapped);
        moved.emplace(std::move(*mapped));
    }  // the moved-from mapping ends here, the moved one still holds the file
    const auto data = moved->bytes();
    ASSERT_EQ(data.size(), text.size());
    EXPECT_TRUE(
        std::equal(data.begin(), data.end(), text.begin(), text.end(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    moved.reset();

    auto empty = release::MappedFile::open(folder.write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());
}

}  // namespace
}  // namespace orvane::updates
