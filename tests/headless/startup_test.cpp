/*
 * Checks app start-up on the headless shell, whose backend records services and windows for the
 * tests to read. The tests take the list of start-up steps, wrap or replace run functions in it
 * where needed, and hand it to a shell, whose launch goes through the list, or to run_startup
 * directly. They then compare a log of step names, the state the steps left behind or, where
 * launch is meant to fail, the exit status and stderr of a child process.
 */
#include <gmock/gmock.h>

#include "downloads/downloads.hpp"
#include "headless_shell.hpp"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using testing::launched_shell;
using testing::make_shell;

// The real steps, each also writing its name into a log.
std::vector<app::StartupStep> logged_steps(std::vector<std::string>& log,
                                           std::string_view failing = {}) {
    auto steps = testing::startup_steps_without_checks();
    for (auto& step : steps) {
        // The captures are evaluated before the assignment, so inner holds the step's own function
        // and the wrapper does not call itself. The log alone is held by reference: it has to
        // outlive whichever shell or list holds these steps.
        step.run = [&log, name = step.name, inner = step.run,
                    fails = step.name == failing](const shell::App& a) -> Result<void> {
            // Logged before the outcome is known, so a failing step is still the last name in the
            // log. Its real work is skipped.
            log.push_back(name);
            if (fails) {
                return fail(ErrorKind::Platform, name + " broke");
            }
            return inner(a);
        };
    }
    return steps;
}

TEST(Startup, ServicesAreRegisteredInOrderWithTheirSettings) {
    auto services = app::services();
    std::vector<std::string_view> names;
    for (const auto& s : services) {
        names.push_back(shell::name(s.kind));
    }
    EXPECT_THAT(names,
                ElementsAre("deep-link", "notification", "window-state", "updater", "opener"));
    // The indexes rest on the order just checked: 2 is window-state and 4 is opener.
    const auto& state = services[2].window_state;
    EXPECT_TRUE(state.size && state.position && state.maximized && state.decorations &&
                state.fullscreen);
    EXPECT_FALSE(state.visible);
    EXPECT_FALSE(services[4].open_links_on_click);

    // Building the shell is enough to register the services; nothing is launched here.
    auto shell = make_shell();
    EXPECT_THAT(shell->backend().journal,
                ElementsAre("service deep-link", "service notification", "service window-state",
                            "service updater", "service opener"));
}

TEST(Startup, RunsTheStepsInOrderAndOpensTheMainWindow) {
    std::vector<std::string> log;
    auto shell = make_shell(logged_steps(log));
    std::vector<shell::RunEvent> run_events;
    shell->launch([&](const shell::App&, shell::RunEvent e) { run_events.push_back(e); });

    EXPECT_THAT(log, ElementsAre("grant page permissions", "register Destinations",
                                 "create the main window", "tray::install", "dictation::install",
                                 "updates::set_up", "updates::spawn_periodic_checks"));
    // The start-up step ran before Ready reached the run handler.
    EXPECT_THAT(run_events, ElementsAre(shell::RunEvent::Ready));
    EXPECT_THAT(shell->app().permissions().identifiers(), ElementsAre("remote-app", "remote-away"));
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_TRUE(shell->app().state<downloads::Destinations>());
    EXPECT_TRUE(shell->app().state<downloads::Destinations>()->value.in_progress.empty());
    ASSERT_TRUE(shell->app().window("main"));
}

// Calls run_startup directly, so the error comes back as a value that can be inspected. Through
// launch the same error ends the process.
TEST(Startup, AFailingStepStopsTheStepsAfterIt) {
    for (std::string_view failing :
         {"grant page permissions", "create the main window", "tray::install"}) {
        std::vector<std::string> log;
        auto shell = make_shell();
        auto steps = logged_steps(log, failing);
        auto result = app::run_startup(shell->app(), steps);
        ASSERT_FALSE(result) << failing;
        EXPECT_EQ(result.error().message, std::string(failing) + " broke");
        EXPECT_EQ(log.back(), failing);
        // The failing step's index plus one: "create the main window" is at index 2, so exactly
        // three names are logged and no later step has run.
        EXPECT_EQ(log.size(),
                  static_cast<std::size_t>(
                      std::ranges::find_if(steps, [&](auto& s) { return s.name == failing; }) -
                      steps.begin()) +
                      1);
    }
}

TEST(StartupDeathTest, ASetupFailureEndsTheProcessWithStatus101) {
    // The threadsafe style runs the test binary afresh for the child instead of only forking, so
    // the child does not start from a copy of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (std::string_view failing :
         {"grant page permissions", "create the main window", "tray::install"}) {
        // The shell is built inside the statement, so that launch runs and exits in the child
        // alone. The pattern is anchored at both ends: this message has to be all that reaches
        // stderr.
        EXPECT_EXIT(
            {
                std::vector<std::string> log;
                auto shell = make_shell(logged_steps(log, failing));
                shell->launch(app::reopen_handler);
            },
            ::testing::ExitedWithCode(101),
            "^Failed to setup app: error encountered during setup hook: " + std::string(failing) +
                " broke\n$")
            << failing;
    }
}

TEST(StartupDeathTest, ABadPermissionFileOrAppUrlEndsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Gives one step, found by its id and not by its name, another function and leaves the other
    // steps as they are.
    auto with_step = [](app::Step id, std::function<Result<void>(const shell::App&)> run) {
        auto steps = app::startup_steps();
        for (auto& step : steps) {
            if (step.id == id) {
                step.run = run;
            }
        }
        return steps;
    };
    // The parse error is returned by the step, so it is reported with the set-up prefix.
    EXPECT_EXIT(make_shell(with_step(app::Step::GrantPagePermissions,
                                     [](const shell::App& a) {
                                         return app::grant_page_permissions(
                                             a, "{not json", app::configured_app_url());
                                     }))
                    ->launch(app::reopen_handler),
                ::testing::ExitedWithCode(101),
                "^Failed to setup app: error encountered during setup hook: .+\n$");
    // This URL has a port but no host. Its message comes without the set-up prefix that an error
    // returned by a step gets.
    EXPECT_EXIT(make_shell(with_step(app::Step::CreateMainWindow,
                                     [](const shell::App& a) {
                                         return app::create_main_window(a, "https://:443");
                                     }))
                    ->launch(app::reopen_handler),
                ::testing::ExitedWithCode(101), "^APP_URL is a valid URL: .+\n$");
}

TEST(Startup, TheMainWindowHasItsSettings) {
    auto shell = launched_shell();
    const auto& window = shell->backend().windows.at("main");
    const auto& s = window.settings;
    EXPECT_EQ(s.label, "main");
    EXPECT_EQ(s.title, "Orvane");
    // The configured URL gains a final slash on its way into the window's settings.
    EXPECT_EQ(s.url, std::string(app::configured_app_url()) + "/");
    EXPECT_EQ(s.inner_size.width, 1280);
    EXPECT_EQ(s.inner_size.height, 800);
    EXPECT_EQ(s.min_inner_size.width, 900);
    EXPECT_EQ(s.min_inner_size.height, 600);
    EXPECT_TRUE(s.resizable && s.centred && s.full_size_content);
    EXPECT_EQ(s.traffic_light_inset.x, 18);
    EXPECT_EQ(s.traffic_light_inset.y, 22);
    EXPECT_EQ(s.band_height, 40);
    EXPECT_TRUE(window.info.visible && window.info.focused);
    // Centred across a width of 1920: 640 are left over, so 320 lie to the left.
    EXPECT_EQ(window.position.x, (1920 - 1280) / 2);
}

}  // namespace
}  // namespace orvane
