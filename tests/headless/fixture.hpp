// A shell assembled as the program assembles it, on the headless backend.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/app.hpp"
#include "platform/headless/headless.hpp"

namespace orvane::testing {

inline std::unique_ptr<headless::Shell> make_shell(
    std::vector<app::StartupStep> steps = app::startup_steps()) {
    auto config = config::materialise();
    EXPECT_TRUE(config);
    return std::make_unique<headless::Shell>(app::desktop_builder(std::move(steps)),
                                             std::move(*config));
}

// A shell that has launched: permissions granted, main window open.
inline std::unique_ptr<headless::Shell> launched_shell() {
    auto shell = make_shell();
    shell->launch(app::reopen_handler);
    return shell;
}

}  // namespace orvane::testing
