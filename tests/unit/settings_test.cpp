/*
 * Checks how settings text becomes named values with line numbers, where the settings file is
 * looked for, and how it is read from disk. Text cases go straight to `parse`. Path cases give
 * `file_path` a lookup over a map, so the real environment plays no part. Disk cases call `read`
 * on entries made in a temporary folder and expect a parse error to come back with the path in
 * front.
 */
#include "settings/settings.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <map>

#include "temp_folder.hpp"

namespace orvane::settings {
namespace {

using ::testing::IsEmpty;

// Copies each entry into a pair of text and line, so a whole result is compared in one step and
// gtest can print both sides when they differ.
std::map<std::string, std::pair<std::string, unsigned>> plain(const Values& values) {
    std::map<std::string, std::pair<std::string, unsigned>> out;
    for (const auto& [name, value] : values) {
        out[name] = {value.text, value.line};
    }
    return out;
}

TEST(Settings, ReadsNameValueLinesCommentsAndBlankLines) {
    struct Case {
        std::string_view text;
        std::map<std::string, std::pair<std::string, unsigned>> values;
    } cases[] = {
        {"", {}},
        {"# nothing set\n\n   \n", {}},
        {"dictation-key = right-ctrl\n", {{"dictation-key", {"right-ctrl", 1}}}},
        {"\t dictation-key=pause  \r\n", {{"dictation-key", {"pause", 1}}}},
        {"# comment\n  # indented comment\ndictation-key = fn", {{"dictation-key", {"fn", 3}}}},
        // Everything after the first "=" is the value, as written.
        {"dictation-key = a = b\n", {{"dictation-key", {"a = b", 1}}}},
    };
    for (const auto& c : cases) {
        auto values = parse(c.text);
        ASSERT_TRUE(values) << c.text << ": " << values.error().message;
        EXPECT_EQ(plain(*values), c.values) << c.text;
    }
}

TEST(Settings, RefusesTheWholeFileForOneBadLine) {
    struct Case {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"dictation-key\n", "line 1 is neither \"name = value\" nor a comment"},
        {"\n= fn\n", "line 2 is neither \"name = value\" nor a comment"},
        {"Dictation-Key = fn\n", "line 1 is neither \"name = value\" nor a comment"},
        {"[settings]\ndictation-key = fn\n", "line 1 is neither \"name = value\" nor a comment"},
        {"dictation-keys = fn\n", "line 1: there is no setting \"dictation-keys\""},
        {"dictation-key =  \n", "line 1: \"dictation-key\" has no value"},
        {"dictation-key = fn\n#\ndictation-key = pause\n",
         "line 3: \"dictation-key\" is set again (first on line 1)"},
        {"dictation-key = f\x01n\n", "line 1 holds a control character or is not UTF-8 text"},
        {std::string_view("dictation-key = fn\0\n", 20),
         "line 1 holds a control character or is not UTF-8 text"},
        {"# caf\xe9\n", "line 1 holds a control character or is not UTF-8 text"},
        {"dictation-key = f\rn\n", "line 1 holds a control character or is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        auto values = parse(c.text);
        ASSERT_FALSE(values) << c.text;
        EXPECT_EQ(values.error().message, c.error) << c.text;
    }
}

// An absolute XDG_CONFIG_HOME wins, then an absolute HOME with `.config` added; with neither there
// is no path.
TEST(Settings, TheFileIsInTheConfigFolderNamedAfterTheIdentifier) {
    using Env = std::map<std::string, std::string, std::less<>>;
    struct Case {
        Env env;
        std::optional<std::filesystem::path> path;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/app.id/settings.conf"},
        {{{"HOME", "/h"}}, "/h/.config/app.id/settings.conf"},
        // A relative value is no value.
        {{{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}}, "/h/.config/app.id/settings.conf"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/app.id/settings.conf"},
        {{{"HOME", "h"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional(it->second);
        };
        EXPECT_EQ(file_path("app.id", env), c.path);
    }
}

TEST(Settings, ReadsARegularFileOrALinkToOneAndNothingElse) {
    testing::TempFolder root;
    const auto file = root.write("real/settings.conf", "dictation-key = pause\n");

    // A path with nothing at it counts as no settings. The dangling link below differs: the link
    // exists, so its missing target is an error.
    auto missing = read(root / "missing.conf");
    ASSERT_TRUE(missing);
    EXPECT_THAT(*missing, IsEmpty());

    std::filesystem::create_symlink(file, root / "link.conf");
    auto linked = read(root / "link.conf");
    ASSERT_TRUE(linked) << linked.error().message;
    EXPECT_EQ(linked->at("dictation-key").text, "pause");

    std::filesystem::create_symlink(root / "gone.conf", root / "dangling.conf");
    // Nothing opens the writing end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo((root / "fifo.conf").c_str(), 0600), 0);
    // One byte over the limit, and all of it a single comment, so size is the sole reason to
    // refuse it.
    root.write("large.conf", std::string(SIZE_LIMIT + 1, '#'));
    root.write("bad.conf", "dictation-key\n");
    struct Case {
        std::filesystem::path path;
        std::string error;
    } cases[] = {
        {root / "dangling.conf",
         "cannot read " + (root / "dangling.conf").string() + ": No such file or directory"},
        {root / "fifo.conf", (root / "fifo.conf").string() + " is not a file"},
        {root / "real", (root / "real").string() + " is not a file"},
        {root / "large.conf", (root / "large.conf").string() + " is larger than " +
                                  std::to_string(SIZE_LIMIT) + " bytes"},
        {root / "bad.conf",
         (root / "bad.conf").string() + ", line 1 is neither \"name = value\" nor a comment"},
    };
    for (const auto& c : cases) {
        auto values = read(c.path);
        ASSERT_FALSE(values) << c.path;
        EXPECT_EQ(values.error().message, c.error);
    }
}

}  // namespace
}  // namespace orvane::settings
