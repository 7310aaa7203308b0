// What a backend offers the program: build the shell from a builder and the
// build configuration, and run its event loop. Each backend library defines
// these; the program links exactly one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "result.hpp"
#include "shell/app.hpp"

namespace orvane::shell {

struct Builder {
    std::vector<ServiceSetup> services;  // initialised in this order
    // The one-shot start-up step, run when the event loop reports that the
    // application finished launching, before the Ready run event.
    std::function<void(const App&)> setup;
    // Every event of every window the shell manages.
    std::function<void(const Window&, WindowEvent&)> on_window_event;
    // Links of the app's scheme the program was started with: they reach
    // the page once the application has launched, or, where an instance
    // runs already, that instance.
    std::vector<std::string> launch_links;
};

using RunHandler = std::function<void(const App&, RunEvent)>;

}  // namespace orvane::shell

namespace orvane::platform {

// Builds the shell and runs its event loop on the calling thread until the
// application exits; the result is the exit status. Fails when the shell
// cannot be built.
Result<int> run(shell::Builder builder, config::Config config, shell::RunHandler on_run_event);

}  // namespace orvane::platform
