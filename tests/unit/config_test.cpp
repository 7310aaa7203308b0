/*
 * Checks the data compiled into the program: the product's identity, the window icon and the
 * permission file. The values are written out here, so a change to the embedded data must be made
 * in this test as well.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/build_settings.hpp"

namespace orvane::config {
namespace {

TEST(Config, MaterialisesTheCompiledInIdentity) {
    auto config = materialise();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->product_name, "Orvane");
    EXPECT_EQ(config->version, "0.1.11");
    // The parsed version must agree with the text checked above, so a release changes both lines.
    EXPECT_EQ(config->package.version, (semver::Version{0, 1, 11, {}, {}}));
    EXPECT_EQ(config->package.name, "Orvane");
    EXPECT_EQ(config->identifier, build::IDENTIFIER);
}

TEST(Config, WindowIconIsTheFirstIconAsRgba) {
    auto config = materialise();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->window_icon.width, 32u);
    EXPECT_EQ(config->window_icon.height, 32u);
    // RGBA takes four bytes a pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(config->window_icon.pixels.size(), 4096u);
}

TEST(Config, PermissionFileIsEmbeddedWithItsSevenPermissionsInOrder) {
    std::string_view text = permission_file();
    // The exact byte count also catches a change that parsing would hide, such as different white
    // space.
    EXPECT_EQ(text.size(), 489u);
    auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["identifier"], "default");
    EXPECT_EQ(doc["description"], "Default capabilities for the Orvane desktop app");
    EXPECT_EQ(doc["windows"], nlohmann::json({"main"}));
    EXPECT_EQ(doc["platforms"], nlohmann::json({"macOS", "windows", "linux"}));
    // JSON arrays compare element by element, so a changed order fails as well as a missing name.
    EXPECT_EQ(
        doc["permissions"],
        nlohmann::json({"core:default", "notification:default", "deep-link:default",
                        "window-state:allow-restore-state", "window-state:allow-save-window-state",
                        "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"}));
}

}  // namespace
}  // namespace orvane::config
