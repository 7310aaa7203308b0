/*
 * Gathers the desktop app's start-up work as a list of named steps, and the builder whose setup
 * hook runs them. The steps run one after another; the first that fails goes to fatal, which ends
 * the process. The same builder carries the service settings and the handler that turns a close
 * request into hiding the window, which reopen_handler answers by showing it again.
 */
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "diagnostics/diagnostics.hpp"
#include "dictation/dictation.hpp"
#include "downloads/downloads.hpp"
#include "embedded.hpp"
#include "tray/tray.hpp"
#include "updates/checks.hpp"

namespace orvane::app {

// The order matters: downloads::handle refuses a download while no Destinations is registered, so
// that step comes before the main window, whose page may start one. Steps whose function reports
// no failure return an empty success.
std::vector<StartupStep> startup_steps() {
    return {
        {Step::GrantPagePermissions, "grant page permissions",
         [](const shell::App& app) { return grant_page_permissions(app); }},
        {Step::RegisterDestinations, "register Destinations",
         [](const shell::App& app) -> Result<void> {
             // A record registered earlier is kept.
             app.manage(downloads::Destinations{});
             // Only the one running shell gets here, before any download of
             // its own: what downloads of an earlier run left is removed.
             downloads::remove_leftovers();
             return {};
         }},
        {Step::CreateMainWindow, "create the main window",
         [](const shell::App& app) { return create_main_window(app); }},
        {Step::InstallTray, "tray::install",
         [](const shell::App& app) {
             return tray::install(app, show_main_window, embedded::tray_icon_png());
         }},
        {Step::InstallDictation, "dictation::install",
         [](const shell::App& app) -> Result<void> {
             dictation::install(app);
             return {};
         }},
        {Step::SetUpUpdates, "updates::set_up",
         [](const shell::App& app) -> Result<void> {
             updates::set_up(app, tray::rebuild);
             return {};
         }},
        {Step::SpawnPeriodicChecks, "updates::spawn_periodic_checks",
         [](const shell::App& app) { return updates::spawn_periodic_checks(app); }},
    };
}

// Stops at the first failure and hands back that step's error unchanged; the steps done before it
// are not undone, and the later ones never run. An empty list succeeds.
Result<void> run_startup(const shell::App& app, const std::vector<StartupStep>& steps) {
    for (const auto& step : steps) {
        if (auto done = step.run(app); !done) {
            return done;
        }
    }
    return {};
}

std::vector<shell::ServiceSetup> services() {
    using shell::ServiceKind;
    auto service = [](ServiceKind kind) {
        shell::ServiceSetup setup;
        setup.kind = kind;
        return setup;
    };
    shell::ServiceSetup window_state = service(ServiceKind::WindowState);
    // Visibility is the one flag turned off; close_handler makes a hidden window an ordinary state
    // here.
    window_state.window_state = {.size = true,
                                 .position = true,
                                 .maximized = true,
                                 .decorations = true,
                                 .fullscreen = true,
                                 .visible = false};
    shell::ServiceSetup opener = service(ServiceKind::Opener);
    opener.open_links_on_click = false;
    return {service(ServiceKind::DeepLink), service(ServiceKind::Notification), window_state,
            service(ServiceKind::Updater), opener};
}

shell::Builder desktop_builder(std::vector<StartupStep> steps) {
    shell::Builder builder;
    builder.services = services();
    // The hook owns the steps, since it runs after this call has returned and its argument is
    // gone.
    builder.setup = [steps = std::move(steps)](const shell::App& app) {
        if (auto done = run_startup(app, steps); !done) {
            // fixed by the product
            fatal("Failed to setup app: error encountered during setup hook: " +
                  done.error().message);
        }
    };
    builder.on_window_event = close_handler;
    return builder;
}

// The result of hiding is dropped: should it fail, the close has been prevented already, so the
// window still stays.
void close_handler(const shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) {
        return;
    }
    // The window is never destroyed: the page, its scroll position and its
    // listeners survive until the member brings it back.
    event.prevent_close();
    (void)window.hide();
}

void reopen_handler(const shell::App& app, shell::RunEvent event) {
    if (event == shell::RunEvent::Reopen) {
        show_main_window(app);
    }
}

void fatal(std::string_view message) {
    diagnostics::log_line(message);
    // _Exit need not write out buffered output, so this flush of every stream comes first.
    std::fflush(nullptr);
    // Other threads may be running; leave without running their destructors.
    std::_Exit(101);
}

}  // namespace orvane::app
