// Runs a program (a peer tool like minisign or tar, or our own release tool)
// and keeps its exit status and both output streams.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace orvane::testing {

struct CommandResult {
    int status = -1;  // the exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Every argument is quoted for the shell, so any text passes unchanged.
inline std::string shell_quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

inline CommandResult run_command(const std::vector<std::string>& argv,
                                 const std::string& stdin_text = "") {
    TempFolder folder;
    std::string command;
    for (const auto& arg : argv) {
        command += shell_quote(arg) + " ";
    }
    const auto input = folder.write("in", stdin_text);
    command += "< " + shell_quote(input.string()) + " > " + shell_quote((folder / "out").string()) +
               " 2> " + shell_quote((folder / "err").string());
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(folder / "out"),
            read_file(folder / "err")};
}

}  // namespace orvane::testing
