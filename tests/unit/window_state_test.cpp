#include "shell/window_state.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::shell
