#include "updates/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <vector>

#include "storage/file_descriptor.hpp"
#include "updates/administrator.hpp"
#include "updates/archive.hpp"

namespace orvane::updates {
using storage::FileDescriptor;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view UNKNOWN_LOCATION = "Failed to determine updater package extract path.";
constexpr std::string_view ADMINISTRATOR_FAILED = "Failed to move the new app into place";

std::unexpected<Error> install_error(const fs::path& path, int error) {
    return fail(ErrorKind::Install, path.string() + ": " + std::generic_category().message(error));
}

// The member may not write there: the administrator step can.
bool is_refusal(int error) {
    return error == EACCES || error == EPERM;
}

bool has_marker_at(int folder_fd, std::string_view identifier) {
    FileDescriptor file(
        ::openat(folder_fd, std::string(MARKER_FILE).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > static_cast<off_t>(MAX_MARKER_BYTES)) {
        return false;
    }
    std::string text(MAX_MARKER_BYTES, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        const ssize_t got = ::read(file.get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    text.resize(length);
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    return text == identifier;
}

// Removes a folder and everything in it. Each folder is made writable for
// its owner first: an app may carry read-only folders, and a read-only
// folder cannot be emptied.
void remove_tree(const fs::path& path) {
    std::error_code ignored;
    const auto open_up = [](const fs::path& folder) {
        std::error_code error;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    };
    if (fs::symlink_status(path, ignored).type() != fs::file_type::directory) {
        fs::remove(path, ignored);
        return;
    }
    open_up(path);
    std::error_code walking;
    for (auto it = fs::recursive_directory_iterator(path, walking);
         !walking && it != fs::recursive_directory_iterator(); it.increment(walking)) {
        if (it->symlink_status(ignored).type() == fs::file_type::directory) {
            open_up(it->path());
        }
    }
    fs::remove_all(path, ignored);
}

std::string extraction_prefix(const std::string& name) {
    return "." + name + std::string(EXTRACTION_TAG);
}
std::string backup_prefix(const std::string& name) {
    return "." + name + std::string(BACKUP_TAG);
}

// Temporary folders of this app beside it, left by an installation that
// was killed. Called only while holding the installation lock, so none of
// them belongs to an installation under way.
void remove_leftovers(const fs::path& parent, const std::string& name) {
    std::vector<fs::path> leftovers;
    std::error_code error;
    for (auto it = fs::directory_iterator(parent, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (file.starts_with(extraction_prefix(name)) || file.starts_with(backup_prefix(name))) {
            leftovers.push_back(it->path());
        }
    }
    for (const auto& leftover : leftovers) {
        remove_tree(leftover);
    }
}

std::string random_suffix() {
    static constexpr std::string_view ALPHABET =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 12; ++i) {
        out += ALPHABET[device() % ALPHABET.size()];
    }
    return out;
}

// A new, empty folder named prefix + six random characters; 0 or the errno.
int make_folder(const fs::path& in, const std::string& prefix, fs::path& made) {
    std::string pattern = (in / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return errno;
    }
    made = pattern;
    return 0;
}

// The installation's temporary folders, removed with everything in them
// when it ends, whatever the outcome. Beside the app folder they share its
// file system, so that every move is a rename; where the member may not
// write there, the new app is unpacked in the system's temporary folder for
// the administrator step, which needs no backup folder of this process.
struct Workspace {
    fs::path extraction;
    fs::path backup;
    FileDescriptor extraction_fd;
    FileDescriptor backup_fd;
    bool beside = false;
    // Set when the old app could not be put back: the backup is all of it.
    bool keep_backup = false;

    Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace() {
        extraction_fd.reset();
        backup_fd.reset();
        if (!extraction.empty()) {
            remove_tree(extraction);
        }
        if (!backup.empty() && !keep_backup) {
            remove_tree(backup);
        }
    }

    Result<void> prepare(const fs::path& parent, const std::string& name) {
        int error = make_folder(parent, extraction_prefix(name), extraction);
        if (error == 0) {
            error = make_folder(parent, backup_prefix(name), backup);
        }
        if (error == 0) {
            beside = true;
        } else if (is_refusal(error) || error == EROFS) {
            if (!extraction.empty()) {
                remove_tree(extraction);
                extraction.clear();
            }
            std::error_code unknown;
            const fs::path temporary = fs::temp_directory_path(unknown);
            if (unknown) {
                return fail(ErrorKind::Install, "No temporary folder: " + unknown.message());
            }
            if (int made = make_folder(temporary, name + std::string(EXTRACTION_TAG), extraction)) {
                return install_error(temporary, made);
            }
        } else {
            return install_error(parent, error);
        }
        extraction_fd = FileDescriptor(
            ::open(extraction.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (beside) {
            backup_fd = FileDescriptor(
                ::open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!extraction_fd.valid() || (beside && !backup_fd.valid())) {
            return install_error(extraction_fd.valid() ? backup : extraction, errno);
        }
        return {};
    }
};

// The unpacked folder must be an app this installation can replace the old
// one with: the program, executable, and a marker naming the same app.
Result<void> check_app(const Unpacked& unpacked, int folder_fd, const InstallTarget& target) {
    const std::string program = target.program.generic_string();
    auto entry = unpacked.entries.find(program);
    if (entry == unpacked.entries.end() || entry->second.type != EntryType::File ||
        (entry->second.mode & S_IXUSR) == 0) {
        return fail(ErrorKind::Archive, "The archive has no program " + unpacked.top + "/" +
                                            program + " that can be run");
    }
    auto marker = unpacked.entries.find(std::string(MARKER_FILE));
    if (marker == unpacked.entries.end() || marker->second.type != EntryType::File ||
        !has_marker_at(folder_fd, target.identifier)) {
        return fail(ErrorKind::Archive, "The archive has no marker " + unpacked.top + "/" +
                                            std::string(MARKER_FILE) + " naming " +
                                            target.identifier);
    }
    return {};
}

// Swaps two entries of one folder in one step, where the kernel and the
// file system can.
int exchange(int folder_fd, const char* a, const char* b) {
#if defined(__linux__)
    return ::renameat2(folder_fd, a, folder_fd, b, RENAME_EXCHANGE);
#elif defined(__APPLE__)
    return ::renameatx_np(folder_fd, a, folder_fd, b, RENAME_SWAP);
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

enum class Swapped { Done, Refused };

Result<Swapped> swap(int parent_fd, Workspace& work, const std::string& name, const fs::path& app) {
    const std::string extraction = work.extraction.filename().string();
    const std::string kept(BACKUP_NAME);
    if (exchange(parent_fd, extraction.c_str(), name.c_str()) == 0) {
        ::fsync(parent_fd);
        // The old app now has the extraction folder's name. It goes to the
        // backup folder, which is removed with it; a read-only old app that
        // cannot move is removed where it is.
        ::renameat(parent_fd, extraction.c_str(), work.backup_fd.get(), kept.c_str());
        return Swapped::Done;
    }
    if (is_refusal(errno)) {
        return Swapped::Refused;
    }
    if (!exchange_unsupported(errno)) {
        return install_error(app, errno);
    }
    // Without an exchange: two renames. Between them the path names nothing
    // for an instant; if the second fails, the old app goes back.
    if (::renameat(parent_fd, name.c_str(), work.backup_fd.get(), kept.c_str()) != 0) {
        if (is_refusal(errno)) {
            return Swapped::Refused;
        }
        return install_error(app, errno);
    }
    if (::renameat(parent_fd, extraction.c_str(), parent_fd, name.c_str()) != 0) {
        const int error = errno;
        if (::renameat(work.backup_fd.get(), kept.c_str(), parent_fd, name.c_str()) != 0) {
            work.keep_backup = true;
            return fail(ErrorKind::Install,
                        app.string() + ": " + std::generic_category().message(error) +
                            "; the previous app is kept at " + (work.backup / kept).string());
        }
        ::fsync(parent_fd);
        return install_error(app, error);
    }
    ::fsync(parent_fd);
    return Swapped::Done;
}

}  // namespace

Result<fs::path> installed_location(const fs::path& executable) {
    const auto folder = executable.parent_path();
    if (executable.empty() || !executable.has_filename() || folder.empty()) {
        return fail(ErrorKind::Install, std::string(UNKNOWN_LOCATION));
    }
    if (folder.generic_string().find("Contents/MacOS") != std::string::npos) {
        auto bundle = folder.parent_path().parent_path();
        if (bundle.empty()) {
            return fail(ErrorKind::Install, std::string(UNKNOWN_LOCATION));
        }
        return bundle;
    }
    return folder;
}

Result<void> check_marker(const fs::path& folder, std::string_view identifier) {
    FileDescriptor open_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open_folder.valid() || !has_marker_at(open_folder.get(), identifier)) {
        return fail(ErrorKind::Install, folder.string() + " has no marker " +
                                            std::string(MARKER_FILE) + " naming " +
                                            std::string(identifier));
    }
    return {};
}

Result<InstallTarget> locate_app(const fs::path& executable, std::string_view identifier) {
    const fs::path program = executable.lexically_normal();
    if (!program.is_absolute()) {
        return fail(ErrorKind::Install, std::string(UNKNOWN_LOCATION));
    }
    auto folder = installed_location(program);
    if (!folder || folder->parent_path() == *folder || !check_marker(*folder, identifier)) {
        return fail(ErrorKind::Install, std::string(UNKNOWN_LOCATION));
    }
    return InstallTarget{
        .folder = *folder,
        .program = program.lexically_relative(*folder),
        .identifier = std::string(identifier),
    };
}

Result<void> install(std::span<const std::uint8_t> archive, const InstallTarget& target,
                     const AdministratorStep& as_administrator) {
    const fs::path parent = target.folder.parent_path();
    const std::string name = target.folder.filename().string();
    FileDescriptor parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) {
        return install_error(parent, errno);
    }
    // One installation at a time per app, whichever process runs it (the
    // shell or the release tool). The lock goes with the descriptor, also
    // when the process is killed. Where the file system keeps no locks, the
    // installation goes on and leaves earlier leftovers alone.
    if (::flock(parent_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return fail(ErrorKind::Install,
                        "Another installation into " + target.folder.string() + " is under way");
        }
    } else {
        remove_leftovers(parent, name);
    }

    Workspace work;
    if (auto ready = work.prepare(parent, name); !ready) {
        return ready;
    }
    // The unpack returns once everything it wrote is on disk, so a machine
    // that stops right after the swap does not come back with a
    // complete-looking folder of empty files.
    auto unpacked = unpack(archive, work.extraction_fd.get());
    if (!unpacked) {
        return std::unexpected(unpacked.error());
    }
    if (auto complete = check_app(*unpacked, work.extraction_fd.get(), target); !complete) {
        return complete;
    }
    if (work.beside) {
        auto swapped = swap(parent_fd.get(), work, name, target.folder);
        if (!swapped) {
            return std::unexpected(swapped.error());
        }
        if (*swapped == Swapped::Done) {
            ::utimensat(parent_fd.get(), name.c_str(), nullptr, 0);
            return {};
        }
    }

    struct stat app_info {};
    if (::stat(target.folder.c_str(), &app_info) != 0) {
        return install_error(target.folder, errno);
    }
    const std::string suffix = random_suffix();
    const AdministratorSwap administrator{
        .extracted = work.extraction,
        .app = target.folder,
        .staging = parent / (extraction_prefix(name) + suffix),
        .retired = parent / (backup_prefix(name) + suffix),
        .owner = app_info.st_uid,
        .group = app_info.st_gid,
    };
    if (!as_administrator || !as_administrator(swap_command(administrator))) {
        return fail(ErrorKind::Install, std::string(ADMINISTRATOR_FAILED));
    }
    ::utimensat(parent_fd.get(), name.c_str(), nullptr, 0);
    return {};
}

}  // namespace orvane::updates
