// A shell assembled as the program assembles it, on the headless backend.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "platform/headless/headless.hpp"

namespace orvane::testing {

// The program's start-up steps, except that the periodic update thread does
// not start: tests of the update checks start it with a feed and a clock of
// their own.
inline std::vector<app::StartupStep> startup_steps_without_checks() {
    auto steps = app::startup_steps();
    for (auto& step : steps) {
        if (step.id == app::Step::SpawnPeriodicChecks) {
            step.run = [](const shell::App&) -> Result<void> { return {}; };
        }
    }
    return steps;
}

inline std::unique_ptr<headless::Shell> make_shell(
    std::vector<app::StartupStep> steps = startup_steps_without_checks()) {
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

// Opens a window labelled "second" on `url`, whose page listens to each of
// `events`: a page besides the main one, to tell which of them hears what.
inline Result<void> open_second_window(const shell::App& app, std::string url,
                                       std::initializer_list<const char*> events) {
    shell::WindowSettings second;
    second.label = "second";
    second.url = std::move(url);
    if (auto opened = app.create_window(second); !opened) {
        return opened;
    }
    for (const char* event : events) {
        app.events().listen_page("second", event);
    }
    return {};
}

}  // namespace orvane::testing
