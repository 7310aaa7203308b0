// The program as a command: its options, its links, and what it prints
// without opening a display. The manual page is made from this help text
// and the version line.
#include "app/app.hpp"
#include "config/build_settings.hpp"
#include "config/config.hpp"
#include "dictation/dictation.hpp"
#include "settings/settings.hpp"
#include "url/url.hpp"

namespace orvane::app {
namespace {

// A lone "-" and an empty argument count as operands, so they go on to the link check; "--" counts
// as an option here and is told apart by the caller.
bool is_option(const std::string& argument) {
    return argument.size() > 1 && argument.front() == '-';
}

// Text that does not parse as a URL is simply no link; the parser's error is dropped.
bool is_link(const std::string& argument) {
    auto parsed = url::parse(argument);
    return parsed && parsed->scheme == config::DEEP_LINK_SCHEME;
}

CommandLine refuse(std::string error) {
    return {.action = CommandLine::Action::Refuse, .links = {}, .error = std::move(error)};
}

}  // namespace

// Links are checked only after the loop, so an option decides even when a bad operand stands
// before it: {"nonsense", "--help"} gives Help, while {"nonsense"} alone is refused.
CommandLine read_command_line(const std::vector<std::string>& arguments) {
    std::vector<std::string> operands;
    bool options_done = false;
    for (const auto& argument : arguments) {
        // Once "--" has been seen, whatever follows is an operand, even "--help" or a second "--",
        // and then has to pass as a link.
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
    // One bad operand refuses the whole command, and the error names the first. With no operands
    // the result is Launch with no links.
    for (const auto& operand : operands) {
        if (!is_link(operand)) {
            // An empty argument is described in words, since quoting it would leave the message
            // without a subject.
            return refuse((operand.empty() ? std::string("an empty argument") : operand) +
                          " is not an " + std::string(config::DEEP_LINK_SCHEME) + ": link");
        }
    }
    return {.action = CommandLine::Action::Launch, .links = std::move(operands), .error = {}};
}

namespace {

// "fn (the default), right-ctrl, …": every key the settings may name.
std::string dictation_key_names() {
    std::string names;
    for (const auto& key : dictation::DICTATION_KEYS) {
        names += (names.empty() ? "" : ", ") + std::string(key.name);
        // Compares addresses, not names, so the loop has to bind by reference: a copied key would
        // never match, and no key would be marked as the default.
        if (&key == &dictation::DEFAULT_KEY) {
            names += " (the default)";
        }
    }
    return names;
}

}  // namespace

std::string help_text() {
    // Relative to the configuration directory, because the text prints it twice: below
    // $XDG_CONFIG_HOME and below ~/.config.
    const std::string settings_file =
        std::string(config::build::IDENTIFIER) + "/" + std::string(settings::FILE_NAME);
    // Line breaks and leading spaces inside the raw strings are printed as they stand. The text
    // therefore starts right after the opening parenthesis, and the pieces break off in mid-line
    // where a value is put in.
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

Settings, one "name = value" a line, in
  $XDG_CONFIG_HOME/)" +
           settings_file + R"(
  (~/.config/)" +
           settings_file + R"( when XDG_CONFIG_HOME is unset):
  )" + std::string(settings::DICTATION_KEY) +
           R"( = KEY
      the key held down for dictation; KEY is one of
      )" + dictation_key_names() +
           R"(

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
