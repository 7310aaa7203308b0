// The program as a command: its options, its links, and what it prints
// without opening a display. The manual page is made from this help text
// and the version line.
#include "app/app.hpp"
#include "config/build_settings.hpp"
#include "config/config.hpp"
#include "url/url.hpp"

namespace orvane::app {
namespace {

bool is_option(const std::string& argument) {
    return argument.size() > 1 && argument.front() == '-';
}

bool is_link(const std::string& argument) {
    auto parsed = url::parse(argument);
    return parsed && parsed->scheme == config::DEEP_LINK_SCHEME;
}

CommandLine refuse(std::string error) {
    return {.action = CommandLine::Action::Refuse, .links = {}, .error = std::move(error)};
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    std::vector<std::string> operands;
    bool options_done = false;
    for (const auto& argument : arguments) {
        if (options_done || !is_option(argument)) {
            operands.push_back(argument);
        } else if (argument == "--") {
            options_done = true;
        } else if (argument == "--help" || argument == "-h") {
            return {.action = CommandLine::Action::Help, .links = {}, .error = {}};
        } else if (argument == "--version") {
            return {.action = CommandLine::Action::Version, .links = {}, .error = {}};
        } else {
            return refuse("unknown option " + argument);
        }
    }
    for (const auto& operand : operands) {
        if (!is_link(operand)) {
            return refuse((operand.empty() ? std::string("an empty argument") : operand) +
                          " is not an " + std::string(config::DEEP_LINK_SCHEME) + ": link");
        }
    }
    return {.action = CommandLine::Action::Launch, .links = std::move(operands), .error = {}};
}

std::string help_text() {
    return R"(Usage: orvane [OPTION]... [LINK]...
Open the Orvane desktop app: a window on )" +
           std::string(configured_app_url()) + R"(
and an icon in the tray.

Each LINK, a URL of the app's own scheme (orvane:) as the desktop passes it
when such a link is opened, goes to the app's page. One instance runs in a
session: started again, the program hands its links to the running app
(without links, it brings the app's window back) and ends.

Options:
  -h, --help     print this help and exit
      --version  print the version and exit

GTK's own options (--display and the like) are not taken: the environment
variables DISPLAY, WAYLAND_DISPLAY and GDK_BACKEND choose the display.

Exit status:
  0    the app ended, or handed this launch to the running one
  1    registering with the session or restarting into an update failed
  2    wrong usage
  101  the app could not start (no display, for one)
)";
}

// As GNU commands print it: the command, the product, the version.
std::string version_text() {
    return "orvane (" + std::string(config::PRODUCT_NAME) + ") " +
           std::string(config::build::VERSION) + "\n";
}

}  // namespace orvane::app
