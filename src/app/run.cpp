// The program's entry: assemble the shell and hand the thread to its event
// loop. Kept apart from the start-up step so that only the program links a
// backend.
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"

namespace orvane::app {

void run() {
    run_desktop();
}

void run_desktop() {
    shell::Builder builder = desktop_builder(startup_steps());
    auto config = config::materialise();
    if (!config) {
        fatal("the generated configuration panicked during creation: " + config.error().message);
    }
    auto status = platform::run(std::move(builder), std::move(*config), reopen_handler);
    if (!status) {
        fatal("error while building Orvane desktop app: " + status.error().message);
    }
    std::fflush(nullptr);
    std::exit(*status);
}

}  // namespace orvane::app
