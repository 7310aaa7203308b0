#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::shell {
namespace {

TEST(WindowState, ReadsBackWhatItWrote) {
    const SavedWindows written{
        {"main",
         {.width = 1100,
          .height = 700,
          .x = 40,
          .y = 0,
          .maximized = true,
          .decorated = false,
          .fullscreen = false,
          .visible = false}},
        {"other",
         {.width = 800,
          .height = 600,
          .x = 0,
          .y = 30,
          .maximized = false,
          .decorated = std::nullopt,
          .fullscreen = true,
          .visible = true}},
    };
    auto read = parse_window_state(window_state_text(written));
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->size(), 2u);
    for (const auto& [label, saved] : written) {
        const SavedWindow& back = read->at(label);
        EXPECT_EQ(back.width, saved.width) << label;
        EXPECT_EQ(back.height, saved.height) << label;
        EXPECT_EQ(back.x, saved.x) << label;
        EXPECT_EQ(back.y, saved.y) << label;
        EXPECT_EQ(back.maximized, saved.maximized) << label;
        EXPECT_EQ(back.decorated, saved.decorated) << label;
        EXPECT_EQ(back.fullscreen, saved.fullscreen) << label;
        EXPECT_EQ(back.visible, saved.visible) << label;
    }
}

TEST(WindowState, RefusesAFileThatIsNotAnObjectOfWindows) {
    for (std::string_view text :
         {"", "{\"main\": {\"width\": 10", "[]", "42", "{\"main\": [1280, 800]}",
          "{\"main\": {\"width\": 10}, \"other\": null}"}) {
        auto read = parse_window_state(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, "the saved window state does not parse");
    }
}

TEST(WindowState, LeavesOutFieldsOfTheWrongKind) {
    auto read = parse_window_state(
        R"({"main": {"width": 1.5, "height": "800", "x": 10, "maximized": 1, "decorated": "no",
                     "visible": true}})");
    ASSERT_TRUE(read) << read.error().message;
    const SavedWindow& saved = read->at("main");
    EXPECT_EQ(saved.width, -1);
    EXPECT_EQ(saved.height, -1);
    EXPECT_EQ(saved.x, 10);
    EXPECT_EQ(saved.y, -1);
    EXPECT_FALSE(saved.maximized);
    EXPECT_FALSE(saved.decorated);
    EXPECT_TRUE(saved.visible);
}

// What a restore changes, as a line of text to compare.
std::string text(const WindowRestore& restore) {
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    auto whole = [](double value) { return std::to_string(static_cast<int>(value)); };
    if (restore.inner_size) {
        add("size " + whole(restore.inner_size->width) + "x" + whole(restore.inner_size->height));
    }
    if (restore.position) {
        add("at " + whole(restore.position->x) + "," + whole(restore.position->y));
    }
    if (restore.maximize) add("maximize");
    if (restore.decorated) add(*restore.decorated ? "decorated" : "undecorated");
    if (restore.fullscreen) add("fullscreen");
    if (restore.hide) add("hide");
    return out.empty() ? "nothing" : out;
}

TEST(WindowState, RestoresOnlyWhatIsRememberedAndWasSaved) {
    const WindowStateFlags all{.size = true,
                               .position = true,
                               .maximized = true,
                               .decorations = true,
                               .fullscreen = true,
                               .visible = true};
    const SavedWindow full{.width = 1100,
                           .height = 700,
                           .x = 40,
                           .y = 0,
                           .maximized = true,
                           .decorated = false,
                           .fullscreen = true,
                           .visible = false};
    // Saved as a fresh window would be, with no size or place known: there
    // is nothing to put back, and nothing the member chose is undone.
    const SavedWindow plain{.width = -1,
                            .height = 700,
                            .x = 40,
                            .y = -1,
                            .maximized = false,
                            .decorated = std::nullopt,
                            .fullscreen = false,
                            .visible = true};
    SavedWindow zero_size = full;
    zero_size.width = 0;
    zero_size.height = 0;
    struct Case {
        const char* name;
        SavedWindow saved;
        WindowStateFlags remembered;
        bool places_windows;
        std::string restored;
    };
    const Case cases[] = {
        {"all", full, all, true, "size 1100x700, at 40,0, maximize, undecorated, fullscreen, hide"},
        {"none remembered", full, {}, true, "nothing"},
        {"the shell's own five",
         full,
         {.size = true,
          .position = true,
          .maximized = true,
          .decorations = true,
          .fullscreen = true},
         true,
         "size 1100x700, at 40,0, maximize, undecorated, fullscreen"},
        {"the compositor places", full, all, false,
         "size 1100x700, maximize, undecorated, fullscreen, hide"},
        {"not saved", plain, all, true, "nothing"},
        {"a zero size", zero_size, all, true, "at 40,0, maximize, undecorated, fullscreen, hide"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(window_restore(c.saved, c.remembered, c.places_windows)), c.restored)
            << c.name;
    }
}

TEST(WindowState, SavesTheNormalFrameAndAMinimisedWindowAsShown) {
    WindowInfo info;
    info.inner_size = {2560, 1400};  // maximised
    info.maximized = true;
    info.minimized = true;
    info.visible = true;
    info.decorated = false;
    const SavedWindow saved = saved_window(info, {1279.6, 800}, Point{-20, 33.4});
    EXPECT_EQ(saved.width, 1280);
    EXPECT_EQ(saved.height, 800);
    EXPECT_EQ(saved.x, -20);
    EXPECT_EQ(saved.y, 33);
    EXPECT_TRUE(saved.maximized);
    EXPECT_EQ(saved.decorated, false);
    EXPECT_FALSE(saved.fullscreen);
    EXPECT_TRUE(saved.visible);

    const SavedWindow unplaced = saved_window(info, {1280, 800}, std::nullopt);
    EXPECT_EQ(unplaced.x, -1);
    EXPECT_EQ(unplaced.y, -1);
}

}  // namespace
}  // namespace orvane::shell
