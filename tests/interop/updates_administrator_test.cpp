// The administrator step's command, run by the real sh against real folders
// whose names hold every character that shell quoting could get wrong, and
// the AppleScript literal that carries it on macOS, against the AppleScript
// string rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "app_folder.hpp"
#include "command.hpp"
#include "temp_folder.hpp"
#include "updates/administrator.hpp"

namespace orvane::updates {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::TempFolder;

const std::vector<std::string> HOSTILE_NAMES = {
    "with space",         "it's",           "say \"hi\"", "back\\slash", "$HOME",
    "`touch pwned`",      "$(touch pwned)", "new\nline",  "-rf",         "*",
    "semi;colon && echo", "tab\there",      "é ünïcode",  "'\"'\\''\"'",
};

void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Runs the command as pkexec would: /bin/sh -c COMMAND, in `folder`.
int run_sh(const std::string& command, const fs::path& folder) {
    return testing::run_command(
               {"/bin/sh", "-c", "cd " + testing::shell_quote(folder.string()) + "\n" + command})
        .status;
}

struct Layout {
    fs::path parent;
    fs::path app;
    fs::path extracted;
    AdministratorSwap swap;
};

// The installed app and its decoys in a parent folder named after `name`,
// and the new app unpacked elsewhere (under `elsewhere`).
Layout lay_out(const TempFolder& folder, const fs::path& elsewhere, const std::string& name) {
    Layout layout;
    layout.parent = folder / ("parent " + name);
    layout.app = layout.parent / name;
    layout.extracted = elsewhere / ("new " + name);
    fs::create_directories(layout.app / "lib");
    write(layout.app / "version", "old");
    write(layout.app / "lib/only-old", "old");
    fs::create_directories(layout.extracted / "lib");
    write(layout.extracted / "version", "new");
    // What a broken quoting would hit instead: parts of the name, a glob.
    write(layout.parent / "decoy", "keep");
    fs::create_directories(layout.parent / "with");
    if (name != "-rf") {
        fs::create_directories(layout.parent / "-rf");
    }
    layout.swap = AdministratorSwap{
        .extracted = layout.extracted,
        .app = layout.app,
        .staging = layout.parent / ("." + name + ".update-aB3"),
        .retired = layout.parent / ("." + name + ".backup-aB3"),
        .owner = ::getuid(),
        .group = ::getgid(),
    };
    return layout;
}

TEST(AdministratorCommand, ShTakesEveryPathLiterally) {
    TempFolder folder;
    for (const auto& name : HOSTILE_NAMES) {
        const auto layout = lay_out(folder, folder.path(), name);
        const auto parent_before = names_in(layout.parent);
        ASSERT_EQ(run_sh(swap_command(layout.swap), folder.path()), 0) << name;

        // Exactly this: the new app in place, the old one and the unpacked
        // copy gone, the decoys and the name's neighbours untouched.
        EXPECT_EQ(testing::read_file(layout.app / "version"), "new") << name;
        EXPECT_FALSE(fs::exists(layout.app / "lib/only-old")) << name;
        EXPECT_FALSE(fs::exists(layout.extracted)) << name;
        EXPECT_EQ(names_in(layout.parent), parent_before) << name;
        EXPECT_EQ(testing::read_file(layout.parent / "decoy"), "keep") << name;
        EXPECT_FALSE(fs::exists(folder / "pwned")) << name;
        EXPECT_FALSE(fs::exists("pwned")) << name;
        fs::remove_all(layout.parent);
    }
    // Nothing but the parents (now removed) was ever made or touched here.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(AdministratorCommand, CopiesAcrossFileSystemsAndFailsWithoutHarm) {
    TempFolder folder;
    // The new app unpacked on another file system, as the system's temporary
    // folder often is: mv copies it beside the app before anything moves.
    std::optional<fs::path> other;
    std::string pattern = "/dev/shm/orvane-test-XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data())) {
        other = pattern;
    }
    const auto layout = lay_out(folder, other.value_or(folder.path()), "Orvane 'x'");
    ASSERT_EQ(run_sh(swap_command(layout.swap), folder.path()), 0);
    EXPECT_EQ(testing::read_file(layout.app / "version"), "new");
    EXPECT_FALSE(fs::exists(layout.extracted));
    if (other) {
        fs::remove_all(*other);
    }

    // The unpacked app is gone (a cancelled copy): the old app stays, and
    // no staging copy is left.
    const auto before = testing::snapshot(layout.app);
    const auto names_before = names_in(layout.parent);
    EXPECT_NE(run_sh(swap_command(layout.swap), folder.path()), 0);
    EXPECT_EQ(testing::snapshot(layout.app), before);
    EXPECT_EQ(names_in(layout.parent), names_before);
}

// AppleScript reads a string literal up to the first double quote that is
// not escaped; a backslash escapes the character after it. Returns the text
// the literal stands for, or nothing when the literal does not end where it
// should.
std::optional<std::string> read_applescript_string(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '"') {
        return std::nullopt;
    }
    std::string text;
    for (std::size_t i = 1; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '"') {
            return i + 1 == literal.size() ? std::optional(text) : std::nullopt;
        }
        if (c == '\\') {
            if (++i == literal.size() || (literal[i] != '\\' && literal[i] != '"')) {
                return std::nullopt;  // only \\ and \" are written
            }
        }
        text += literal[i];
    }
    return std::nullopt;
}

TEST(AdministratorCommand, AppleScriptLiteralCarriesTheCommandUnchanged) {
    for (const auto& name : HOSTILE_NAMES) {
        const std::string command = swap_command({
            .extracted = "/private/tmp/" + name,
            .app = "/Applications/" + name + ".app",
            .staging = "/Applications/." + name + ".app.update-x",
            .retired = "/Applications/." + name + ".app.backup-x",
            .owner = 0,
            .group = 80,
        });
        const std::string literal = applescript_string(command);
        EXPECT_EQ(read_applescript_string(literal), command) << name;
    }
    EXPECT_EQ(applescript_string(R"(a\b"c)"), R"("a\\b\"c")");
    EXPECT_EQ(applescript_string("line\nnext\ttab"), "\"line\nnext\ttab\"");
    EXPECT_EQ(administrator_script("rm -rf -- 'x'"),
              R"(do shell script "rm -rf -- 'x'" with administrator privileges)");
}

}  // namespace
}  // namespace orvane::updates
