/*
 * Covers both ends of installing a kept release with administrator rights. In the app,
 * install_with_rights spawns the rights tool with the installer and its three arguments, waits,
 * and turns the exit status and the tail of standard error into a result. In the installer
 * process, run_installer takes the same three arguments, gathers what the build carries and passes
 * both to install_handed_release, which checks the version and the signature before it replaces
 * the app. The two ends share no memory: only the arguments, the files they name, the exit status
 * and standard error pass between them.
 */
#include "updates/administrator.hpp"

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "config/build_settings.hpp"
#include "diagnostics/diagnostics.hpp"
#include "semver/semver.hpp"
#include "storage/file_descriptor.hpp"
#include "storage/private_files.hpp"
#include "updates/http.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/updater.hpp"

extern char** environ;

namespace orvane::updates {
namespace {

namespace fs = std::filesystem;
using storage::FileDescriptor;

// The last line the command wrote, without its line feed.
std::string last_line(std::string_view text) {
    // Every trailing line feed goes, not just one, so "a\nb\n\n" gives "b"; text of nothing but
    // line feeds gives an empty string.
    while (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    const std::size_t start = text.rfind('\n');
    return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

// Runs the command with standard input and output on /dev/null; returns its
// exit status and the tail of what it wrote to standard error.
struct Finished {
    int status;
    std::string errors;
};
Result<Finished> run_and_wait(const std::vector<std::string>& command) {
    int pipe_fds[2];
    // With close-on-exec the command inherits neither end under its own number. The copy made on
    // descriptor 2 below does not carry the flag, so standard error alone stays joined to the
    // pipe.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return fail(ErrorKind::Install, "cannot make a pipe: " + diagnostics::errno_text(errno));
    }
    FileDescriptor read_end(pipe_fds[0]);
    FileDescriptor write_end(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
    // argv needs writable char pointers, so the strings are copied; the pointers lead into this
    // copy, which must stay unchanged until the spawn returns. The command must have at least one
    // element, since its first names the program.
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // The program is looked up on PATH. The error comes back as the return value, not in errno,
    // which is why the message below is made from it.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close before the reading starts: while it is open the read never
    // sees the end of the pipe, and the loop would wait for ever.
    write_end.reset();
    if (spawned != 0) {
        return fail(ErrorKind::Install, command[0] + ": " + diagnostics::errno_text(spawned));
    }
    // Only the end matters; a command that writes without end cannot grow
    // this beyond a few kilobytes.
    constexpr std::size_t KEPT = 4096;
    std::string errors;
    char buffer[1024];
    for (;;) {
        // The pipe is drained before waitpid, because a command that fills it would block on its
        // write while the parent waited for it to exit.
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        errors.append(buffer, static_cast<std::size_t>(got));
        // Trimming starts above 8192 bytes and keeps the last 4096. A read adds at most 1024, so
        // the string never passes 9216 bytes, and the erase does not run on every read.
        if (errors.size() > 2 * KEPT) {
            errors.erase(0, errors.size() - KEPT);
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(ErrorKind::Install, command[0] + ": " + diagnostics::errno_text(errno));
        }
    }
    // Death by a signal is told as 128 plus its number, as shells do: signal 9 gives 137. Such a
    // value is always above 126 and 127, so it is not mistaken for the rights tool's own statuses.
    return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                    std::move(errors)};
}

Result<fs::path> own_program() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return fail(ErrorKind::Install,
                    "the installer cannot find itself: " + diagnostics::errno_text(errno));
    }
    // readlink writes no terminating zero, so the string is built from the returned length.
    return fs::path(std::string(path, static_cast<std::size_t>(length)));
}

}  // namespace

Result<void> install_handed_release(const fs::path& program, const fs::path& archive_path,
                                    const fs::path& signature_path, std::string_view announced,
                                    const InstallerTrust& trust) {
    auto target = locate_app(program, trust.identifier);
    if (!target) {
        return std::unexpected(target.error());
    }
    auto version = semver::parse(announced);
    if (!version) {
        return fail(ErrorKind::Install, "the version " + std::string(announced) +
                                            " is not a version: " + version.error().message);
    }
    // The bar is the newer of the folder's recorded release and the running version. With 1.5.0
    // recorded and 1.4.0 running it is 1.5.0, so an announced 1.4.2 is refused before either file
    // is read.
    const semver::Version& installed =
        target->installed_release && is_newer(*target->installed_release, trust.running)
            ? *target->installed_release
            : trust.running;
    if (!is_newer(*version, installed)) {
        return fail(ErrorKind::Install, target->folder.string() + " holds " + installed.text() +
                                            ", which " + version->text() + " would not update");
    }
    // Each file named by the member is read once, into memory: what is
    // verified below is what is installed, whatever happens to the files.
    auto archive =
        storage::read_regular_file(AT_FDCWD, archive_path, http::DOWNLOAD_LIMITS.max_body);
    if (!archive) {
        return std::unexpected(archive.error());
    }
    auto signature = storage::read_regular_file(AT_FDCWD, signature_path, MAX_SIGNATURE_FILE_BYTES);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    // A view of the archive's bytes, not a copy: the archive must live until install_archive
    // returns, and the verification and the installation both work on this one buffer.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size());
    if (auto verified =
            verify_archive(trust.pubkey, *signature, bytes, version->text(), trust.rule);
        !verified) {
        return verified;
    }
    return install_archive(bytes, *target, version->text());
}

std::vector<std::string> administrator_command(const KeptRelease& release) {
    // The last three must keep the order in which run_installer reads them: archive, signature,
    // version.
    return {std::string(RIGHTS_TOOL), (release.app_folder / INSTALLER_PROGRAM).string(),
            release.archive.string(), release.signature.string(), release.version};
}

Result<void> install_with_rights(const KeptRelease& release) {
    auto finished = run_and_wait(administrator_command(release));
    if (!finished) {
        return std::unexpected(finished.error());
    }
    switch (finished->status) {
        case 0:
            return {};
        case RIGHTS_DISMISSED:
            return fail(ErrorKind::Install, "the administrator prompt was dismissed");
        case RIGHTS_REFUSED:
            return fail(ErrorKind::Install,
                        "administrator rights were refused: " + last_line(finished->errors));
        // Statuses 1 and 2 from run_installer land here, as do deaths by signal. The installer's
        // last line becomes the message; with nothing written, the status number stands in for it.
        default: {
            const std::string said = last_line(finished->errors);
            return fail(ErrorKind::Install, said.empty() ? "the installer failed with status " +
                                                               std::to_string(finished->status)
                                                         : said);
        }
    }
}

int run_installer(std::span<const std::string> arguments) {
    if (arguments.size() != 3) {
        diagnostics::log_line("usage: " + std::string(INSTALLER_PROGRAM) +
                              " ARCHIVE SIGNATURE VERSION");
        return 2;
    }
    auto installer = own_program();
    auto running = semver::parse(config::build::VERSION);
    // When both fail, the message is about the program's path, since that error is looked at
    // first.
    if (!installer || !running) {
        diagnostics::log_line((!installer ? installer.error() : running.error()).message);
        return 1;
    }
    const InstallerTrust trust{
        .pubkey = std::string(config::build::UPDATE_PUBKEY),
        .rule = config::build::REQUIRE_SIGNED_VERSION ? minisign::SignedVersion::Required
                                                      : minisign::SignedVersion::Optional,
        .running = std::move(*running),
        .identifier = std::string(config::build::IDENTIFIER),
    };
    // The program this installer was built with, beside it: the folder it
    // names is the app to replace, and nothing the caller says can change
    // which folder that is.
    if (auto installed = install_handed_release(installer->parent_path() / "orvane", arguments[0],
                                                arguments[1], arguments[2], trust);
        !installed) {
        diagnostics::log_line(installed.error().message);
        return 1;
    }
    return 0;
}

}  // namespace orvane::updates
