/*
 * Builds and runs the shell command that swaps a new app into the installed one's place.
 * swap_command writes it from quoted paths, and run_as_administrator hands it to the platform's
 * tool: on Linux as one argument of /bin/sh, on macOS quoted once more as an AppleScript string.
 * The tool is a child process that is waited for, and its exit status decides the result.
 */
#include "updates/administrator.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace orvane::updates {
namespace {

// The privileged tool runs without a terminal: nothing of it reaches the
// shell's own output, which carries only the shell's lines.
Result<void> run_quietly(const char* program, std::vector<std::string> arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn.
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp returns its error number instead of setting errno, and looks up a name without
    // a slash in PATH.
    const int spawned = posix_spawnp(&child, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return fail(ErrorKind::Install,
                    std::string(program) + ": " + std::generic_category().message(spawned));
    }
    int status = 0;
    // A signal can interrupt the wait, so EINTR tries again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(ErrorKind::Install,
                        std::string(program) + ": " + std::generic_category().message(errno));
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(ErrorKind::Install, std::string(program) + " did not succeed");
    }
    return {};
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string applescript_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string administrator_script(std::string_view command) {
    return "do shell script " + applescript_string(command) + " with administrator privileges";
}

std::string swap_command(const AdministratorSwap& swap) {
    const std::string extracted = shell_quote(swap.extracted.string());
    const std::string app = shell_quote(swap.app.string());
    const std::string staging = shell_quote(swap.staging.string());
    const std::string retired = shell_quote(swap.retired.string());
    const std::string owner = std::to_string(swap.owner) + ":" + std::to_string(swap.group);
    // In the shell && and || bind equally, left to right, so a failure of mv, chown or sync
    // reaches the cleanup. Its exit 1 is needed because a successful rm would let the next line
    // run. Once the new app is in place, || true keeps a failed removal of the old one from
    // failing the installation.
    return "mv -- " + extracted + " " + staging + " && chown -R -h -- " + owner + " " + staging +
           " && sync || { rm -rf -- " + staging + "; exit 1; }\n" +  //
           "mv -- " + app + " " + retired + " || { rm -rf -- " + staging + "; exit 1; }\n" +
           "if mv -- " + staging + " " + app + "; then rm -rf -- " + retired +
           " || true; else mv -- " + retired + " " + app + "; rm -rf -- " + staging +
           "; exit 1; fi\n";
}

Result<void> run_as_administrator(const std::string& command) {
#if defined(__APPLE__)
    return run_quietly("/usr/bin/osascript", {"osascript", "-e", administrator_script(command)});
#else
    return run_quietly("pkexec", {"pkexec", "/bin/sh", "-c", command});
#endif
}

}  // namespace orvane::updates
