// The program's entry: what the command line asks for, and the desktop
// app, which assembles the shell and hands the thread to its event loop.
// Kept apart from the start-up step so that only the program links a
// backend.
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "diagnostics/diagnostics.hpp"

namespace orvane::app {
namespace {

// Wrong usage, as GNU commands end on it.
constexpr int USAGE = 2;

void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

void run(const std::vector<std::string>& arguments) {
    CommandLine command = read_command_line(arguments);
    switch (command.action) {
        case CommandLine::Action::Help:
            print(help_text());
            std::exit(0);
        case CommandLine::Action::Version:
            print(version_text());
            std::exit(0);
        case CommandLine::Action::Refuse:
            diagnostics::log_line("orvane: " + command.error + "; see orvane --help");
            std::exit(USAGE);
        case CommandLine::Action::Launch:
            break;
    }
    run_desktop(std::move(command.links));
}

void run_desktop(std::vector<std::string> links) {
    shell::Builder builder = desktop_builder(startup_steps());
    builder.launch_links = std::move(links);
    auto config = config::materialise();
    if (!config) {
        fatal("the generated configuration panicked during creation: " + config.error().message);
    }
    auto status = platform::run(std::move(builder), std::move(*config), reopen_handler);
    if (!status) {
        // fixed by the product
        fatal("error while building Orvane desktop app: " + status.error().message);
    }
    std::fflush(nullptr);
    std::exit(*status);
}

}  // namespace orvane::app
