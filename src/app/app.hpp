// The spine of the program: start-up, the main window and the rules the
// window follows.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "shell/app.hpp"
#include "shell/platform.hpp"
#include "url/url.hpp"

namespace orvane::app {

// The hosted app's address the build was configured with (APP_URL).
std::string_view configured_app_url();

// The window buttons' inset: 18 from the left edge, and a title-bar area 22
// taller than a button, which centres the buttons on the 40-high band the
// page draws. The two numbers change together.
inline constexpr double TRAFFIC_LIGHT_X = 18;
inline constexpr double TRAFFIC_LIGHT_Y = 22;
inline constexpr double BAND_HEIGHT = 40;

// ---- the main window

// "scheme://host[:port]" of the URL in ASCII form: IDNA hosts in punycode,
// the default port left out, no trailing slash.
Result<std::string> app_origin(std::string_view app_url);

// Adds the "remote-app" and "remote-away" capabilities.
Result<void> grant_page_permissions(const shell::App& app,
                                    std::string_view permission_file = config::permission_file(),
                                    std::string_view app_url = configured_app_url());

// The settings of the main window on the given app URL. An app URL that does
// not parse is a defect of the build and ends the process.
shell::WindowSettings main_window_settings(const shell::App& app, std::string_view app_url);
Result<void> create_main_window(const shell::App& app,
                                std::string_view app_url = configured_app_url());

// Unminimise, show, focus: each attempted, failures ignored.
void show_main_window(const shell::App& app);

// Cancels "file" navigations (the parsed, lower-case scheme), allows the rest.
shell::Decision navigation_policy(const std::string& url);
// "blob" opens in a plain window of its own; every other request goes to the
// default browser and is denied inside the shell.
shell::Decision new_window_policy(const shell::App& app, const std::string& url);
// The mailto: link the desktop's mail program is handed for a page's link:
// its addresses and, of its fields, only subject, body, cc and bcc, each as
// the page wrote it. The rest is dropped: attach and attachment, which mail
// programs take as a file of the member's to send along, any header, and a
// fragment.
std::string mail_link(const url::Url& link);

// ---- start-up

// Each start-up step, for code that changes the steps (the tests leave some
// out or replace them) and picks one out by what it is.
enum class Step {
    GrantPagePermissions,
    RegisterDestinations,
    CreateMainWindow,
    InstallTray,
    InstallDictation,
    SetUpUpdates,
    SpawnPeriodicChecks,
};

struct StartupStep {
    Step id;
    std::string name;
    std::function<Result<void>(const shell::App&)> run;
};

// The start-up step, in order: permissions, Destinations, main window, tray,
// dictation, the update road (its status, page listeners and periodic
// checks).
std::vector<StartupStep> startup_steps();
// Runs the steps in order and stops at the first error.
Result<void> run_startup(const shell::App& app, const std::vector<StartupStep>& steps);

// The five services with the settings this program passes.
std::vector<shell::ServiceSetup> services();
// A builder carrying the services, the start-up step (fatal on error) and
// the close handler.
shell::Builder desktop_builder(std::vector<StartupStep> steps);

// Hides a shell window instead of closing it.
void close_handler(const shell::Window& window, shell::WindowEvent& event);
// A click on the launcher or a second launch brings the main window back.
void reopen_handler(const shell::App& app, shell::RunEvent event);

// Writes the message to standard error and ends the process with status 101.
[[noreturn]] void fatal(std::string_view message);

// ---- the command line

// What the arguments after the program's name ask for.
struct CommandLine {
    enum class Action { Launch, Help, Version, Refuse };
    Action action = Action::Launch;
    std::vector<std::string> links;  // Launch: links of the app's scheme, in order
    std::string error;               // Refuse: what is wrong, naming the argument
};

// As GNU commands read theirs: the first option decides, wherever it
// stands before "--" ("--help" or "-h", "--version", or any other, which is
// refused); every other argument must be a link, a URL of the app's scheme
// as the desktop entry's %u passes it. GTK's own options (--display,
// --gdk-debug, ...) are refused like any other: DISPLAY, WAYLAND_DISPLAY and
// GDK_BACKEND choose the display, and nothing but links reaches the
// single-instance handover.
CommandLine read_command_line(const std::vector<std::string>& arguments);

// What --help and --version print.
std::string help_text();
std::string version_text();

// The program's entry: help and version on standard output (status 0),
// wrong usage on standard error (status 2), otherwise the desktop app with
// the links. Never returns.
[[noreturn]] void run(const std::vector<std::string>& arguments);
[[noreturn]] void run_desktop(std::vector<std::string> links);

}  // namespace orvane::app
