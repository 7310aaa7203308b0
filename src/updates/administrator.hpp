// The administrator step of an installation: where the member may not write
// beside the installed app (an install under /usr/local), one shell command,
// run with administrator rights, moves the new app into place. The paths
// reach that command as text, so the quoting is what keeps a quote, a dollar
// sign or a newline in a folder name from becoming a command of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvane::updates {

// Text as one word of the POSIX shell: in single quotes, each single quote
// written as '\''. Nothing inside single quotes is interpreted.
std::string shell_quote(std::string_view text);

// Text as an AppleScript string literal: in double quotes, with backslash
// and double quote escaped; every other character stands for itself.
std::string applescript_string(std::string_view text);

// The AppleScript that runs a shell command with administrator privileges
// (macOS asks for an administrator's name and password).
std::string administrator_script(std::string_view command);

// What the administrator command works with. staging and retired are unused
// names in the app folder's parent.
struct AdministratorSwap {
    std::filesystem::path extracted;  // the new app, wherever it was unpacked
    std::filesystem::path app;        // the installed app folder
    std::filesystem::path staging;
    std::filesystem::path retired;
    uid_t owner;  // the installed app's owner and group, which the new app takes
    gid_t group;
};

// The shell command: copy the new app beside the old one (a move within one
// file system, a copy across two), give it the old app's owner and flush it
// to disk, then swap the two by renames and remove the old one. Until the new app is complete
// beside it, the old app is not touched; if the last rename fails, the old
// app goes back. Any failure leaves no staging copy and exits non-zero.
std::string swap_command(const AdministratorSwap& swap);

// Runs a shell command with administrator rights: pkexec on Linux, an
// administrator AppleScript on macOS. Fails when the tool is missing, the
// member cancels or is not authorised, or the command fails.
Result<void> run_as_administrator(const std::string& command);

}  // namespace orvane::updates
