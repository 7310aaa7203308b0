/*
 * Feeds argument lists to read_command_line and compares the action, links and error it returns.
 * Options are settled before links are looked at, so a bad link goes unmentioned when an option
 * has already decided. Links are filled in for a launch alone, and the error for a refusal alone.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"

namespace orvane::app {
namespace {

using Action = CommandLine::Action;

// Options are looked for up to a "--", and what follows it is read as a link even if it starts
// with a dash. So "--help" alone gives help, while "--" and then "--help" is refused as a link. A
// lone "-" is no option either. One bad link refuses the whole list, and the good links beside it
// are not returned.
TEST(CommandLine, OptionsDecideFirstAndEveryOtherArgumentIsALink) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::vector<std::string> links;
        std::string error;
    } cases[] = {
        {{}, Action::Launch, {}, ""},
        // As the desktop entry's %u passes them; kept as given.
        {{"orvane://open/session/5"}, Action::Launch, {"orvane://open/session/5"}, ""},
        {{"orvane://a", "ORVANE://b?c=d%20e"},
         Action::Launch,
         {"orvane://a", "ORVANE://b?c=d%20e"},
         ""},
        {{"--", "orvane://a"}, Action::Launch, {"orvane://a"}, ""},
        {{"--help"}, Action::Help, {}, ""},
        {{"-h"}, Action::Help, {}, ""},
        {{"--version"}, Action::Version, {}, ""},
        // The first option decides, wherever it stands; links are read after.
        {{"orvane://a", "--version", "--help"}, Action::Version, {}, ""},
        {{"notes.txt", "--help"}, Action::Help, {}, ""},
        {{"--help", "--frobnicate"}, Action::Help, {}, ""},
        {{"--frobnicate", "--help"}, Action::Refuse, {}, "unknown option --frobnicate"},
        {{"-x"}, Action::Refuse, {}, "unknown option -x"},
        {{"--help=all"}, Action::Refuse, {}, "unknown option --help=all"},
        {{"--version", "x"}, Action::Version, {}, ""},
        // GTK's and GApplication's own options are not taken.
        {{"--display=:1"}, Action::Refuse, {}, "unknown option --display=:1"},
        {{"--gapplication-service"}, Action::Refuse, {}, "unknown option --gapplication-service"},
        // Anything that is not a link of the app's scheme.
        {{"https://orvane.app/x"},
         Action::Refuse,
         {},
         "https://orvane.app/x is not an orvane: link"},
        {{"orvane://a", "notes.txt"}, Action::Refuse, {}, "notes.txt is not an orvane: link"},
        {{"-"}, Action::Refuse, {}, "- is not an orvane: link"},
        {{""}, Action::Refuse, {}, "an empty argument is not an orvane: link"},
        {{"--", "--help"}, Action::Refuse, {}, "--help is not an orvane: link"},
    };
    for (const auto& c : cases) {
        // Brackets around each argument keep an empty one visible: a single empty argument shows
        // as [], no arguments as nothing.
        std::string shown;
        for (const auto& argument : c.arguments) {
            shown += "[" + argument + "]";
        }
        const CommandLine command = read_command_line(c.arguments);
        EXPECT_EQ(command.action, c.action) << shown;
        EXPECT_EQ(command.links, c.links) << shown;
        // Compared on success too, where it must be empty.
        EXPECT_EQ(command.error, c.error) << shown;
    }
}

}  // namespace
}  // namespace orvane::app
