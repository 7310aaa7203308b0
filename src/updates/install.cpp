#include "updates/install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "storage/file_descriptor.hpp"
#include "storage/private_files.hpp"
#include "updates/archive.hpp"

namespace orvane::updates {
using storage::FileDescriptor;
namespace fs = std::filesystem;

namespace {

// fixed by the product
constexpr std::string_view UNKNOWN_LOCATION = "Failed to determine updater package extract path.";

std::unexpected<Error> install_error(const fs::path& path, int error) {
    return fail(ErrorKind::Install, path.string() + ": " + diagnostics::errno_text(error));
}

// The text of a small file in the folder, without its last line feed; none
// when it is missing, not a regular file or over `limit` bytes.
std::optional<std::string> read_small_file(int folder_fd, std::string_view name,
                                           std::size_t limit) {
    auto text = storage::read_regular_file(folder_fd, std::string(name), limit);
    if (!text) {
        return std::nullopt;
    }
    if (text->ends_with('\n')) {
        text->pop_back();
    }
    return std::move(*text);
}

bool has_marker_at(int folder_fd, std::string_view identifier) {
    return read_small_file(folder_fd, MARKER_FILE, MAX_MARKER_BYTES) == identifier;
}

// The release recorded in the folder; none when there is no record or it
// does not read as a version.
std::optional<semver::Version> installed_release_at(int folder_fd) {
    auto text = read_small_file(folder_fd, RELEASE_FILE, MAX_MARKER_BYTES);
    if (!text) {
        return std::nullopt;
    }
    auto version = semver::parse(*text);
    return version ? std::optional(std::move(*version)) : std::nullopt;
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
void remove_abandoned_workspaces(const fs::path& parent, const std::string& name) {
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
// file system, so that every move is a rename.
struct Workspace {
    fs::path extraction;
    fs::path backup;
    FileDescriptor extraction_fd;
    FileDescriptor backup_fd;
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
        if (int error = make_folder(parent, extraction_prefix(name), extraction)) {
            return install_error(parent, error);
        }
        if (int error = make_folder(parent, backup_prefix(name), backup)) {
            return install_error(parent, error);
        }
        extraction_fd = FileDescriptor(
            ::open(extraction.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!extraction_fd.valid()) {
            return install_error(extraction, errno);
        }
        backup_fd =
            FileDescriptor(::open(backup.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!backup_fd.valid()) {
            return install_error(backup, errno);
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
        return fail(ErrorKind::Archive, "the archive has no program " + unpacked.top + "/" +
                                            program + " that can be run");
    }
    auto marker = unpacked.entries.find(std::string(MARKER_FILE));
    if (marker == unpacked.entries.end() || marker->second.type != EntryType::File ||
        !has_marker_at(folder_fd, target.identifier)) {
        return fail(ErrorKind::Archive, "the archive has no marker " + unpacked.top + "/" +
                                            std::string(MARKER_FILE) + " naming " +
                                            target.identifier);
    }
    return {};
}

// Swaps two entries of one folder in one step, where the kernel and the
// file system can.
int exchange(int folder_fd, const char* a, const char* b) {
    return ::renameat2(folder_fd, a, folder_fd, b, RENAME_EXCHANGE);
}

bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// What names a folder whatever its name.
struct Identity {
    dev_t device;
    ino_t inode;
    friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identity_at(int folder_fd, const char* name) {
    struct stat info {};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return Identity{info.st_dev, info.st_ino};
}

// Puts the unpacked folder in the app's place and the old app in the backup
// folder. Whoever else may write the parent (a group, or the owner of a
// folder with the sticky bit) could have renamed the extraction folder away
// while it was unpacked and put one of their own under its name: the app's
// name must end up holding the very folder that was unpacked and checked,
// or the old app goes back.
Result<void> swap(int parent_fd, Workspace& work, const std::string& name, const fs::path& app,
                  Identity unpacked) {
    const std::string extraction = work.extraction.filename().string();
    const std::string kept(BACKUP_NAME);
    const std::string replaced = app.string() + ": the unpacked app was replaced by another " +
                                 "folder before it could be put in place";
    if (exchange(parent_fd, extraction.c_str(), name.c_str()) == 0) {
        if (identity_at(parent_fd, name.c_str()) != unpacked) {
            const bool back = exchange(parent_fd, extraction.c_str(), name.c_str()) == 0;
            ::fsync(parent_fd);
            return fail(ErrorKind::Install,
                        replaced + (back ? "; the previous app is back"
                                         : "; the previous app is at " + work.extraction.string()));
        }
        ::fsync(parent_fd);
        // The old app now has the extraction folder's name. It goes to the
        // backup folder, which is removed with it; a read-only old app that
        // cannot move is removed where it is.
        ::renameat(parent_fd, extraction.c_str(), work.backup_fd.get(), kept.c_str());
        return {};
    }
    if (!exchange_unsupported(errno)) {
        return install_error(app, errno);
    }
    // Without an exchange: two renames. Between them the path names nothing
    // for an instant; if the second fails, the old app goes back.
    if (::renameat(parent_fd, name.c_str(), work.backup_fd.get(), kept.c_str()) != 0) {
        return install_error(app, errno);
    }
    const auto put_back = [&](const std::string& reason) -> std::unexpected<Error> {
        if (::renameat(work.backup_fd.get(), kept.c_str(), parent_fd, name.c_str()) != 0) {
            work.keep_backup = true;
            return fail(ErrorKind::Install,
                        reason + "; the previous app is kept at " + (work.backup / kept).string());
        }
        ::fsync(parent_fd);
        return fail(ErrorKind::Install, reason);
    };
    if (::renameat(parent_fd, extraction.c_str(), parent_fd, name.c_str()) != 0) {
        return put_back(app.string() + ": " + diagnostics::errno_text(errno));
    }
    if (identity_at(parent_fd, name.c_str()) != unpacked) {
        ::renameat(parent_fd, name.c_str(), parent_fd, extraction.c_str());
        return put_back(replaced);
    }
    ::fsync(parent_fd);
    return {};
}

// The installer's own lock beside the app folder: made 0600 by the first
// installation and kept. No value where the file system keeps no locks: the
// installation goes on and leaves earlier leftovers alone.
Result<std::optional<FileDescriptor>> take_lock(int parent_fd, const fs::path& parent,
                                                const std::string& name, const fs::path& app) {
    const std::string file = "." + name + std::string(LOCK_TAG);
    FileDescriptor lock(
        ::openat(parent_fd, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid()) {
        // Where the lock cannot be made, nothing else can be either.
        return install_error(parent, errno);
    }
    struct stat info {};
    if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return fail(ErrorKind::Install,
                    (parent / file).string() + " is not the installer's own lock file");
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return fail(ErrorKind::Install,
                        "another installation into " + app.string() + " is under way");
        }
        return std::optional<FileDescriptor>{};
    }
    return std::optional(std::move(lock));
}

// Writes RELEASE_FILE into the unpacked folder, replacing any the archive
// brought, and makes it durable; without a version, only removes it.
Result<void> record_release(int folder_fd, const fs::path& folder,
                            std::optional<std::string_view> version) {
    const std::string name(RELEASE_FILE);
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        return install_error(folder / name, errno);
    }
    if (version) {
        const std::string text = std::string(*version) + "\n";
        FileDescriptor file(::openat(folder_fd, name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid() ||
            ::write(file.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(file.get()) != 0 || !file.close()) {
            return install_error(folder / name, errno);
        }
    }
    if (::fsync(folder_fd) != 0) {
        return install_error(folder, errno);
    }
    return {};
}

}  // namespace

Result<fs::path> installed_location(const fs::path& executable) {
    const auto folder = executable.parent_path();
    if (executable.empty() || !executable.has_filename() || folder.empty()) {
        return fail(ErrorKind::Install, std::string(UNKNOWN_LOCATION));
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
    FileDescriptor open_folder(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return InstallTarget{
        .folder = *folder,
        .program = program.lexically_relative(*folder),
        .identifier = std::string(identifier),
        .installed_release =
            open_folder.valid() ? installed_release_at(open_folder.get()) : std::nullopt,
    };
}

Result<InstallForm> install_form(const InstallTarget& target) {
    const fs::path parent = target.folder.parent_path();
    struct stat folder_info {};
    struct stat parent_info {};
    if (::stat(target.folder.c_str(), &folder_info) != 0) {
        return install_error(target.folder, errno);
    }
    if (::stat(parent.c_str(), &parent_info) != 0) {
        return install_error(parent, errno);
    }
    // A mount point cannot be renamed, and nothing on a read-only file
    // system can be written, whoever asks.
    const auto read_only = [](const fs::path& path) {
        struct statvfs volume {};
        return ::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
    };
    if (folder_info.st_dev != parent_info.st_dev || read_only(parent) || read_only(target.folder)) {
        return InstallForm::Unwritable;
    }
    if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
        return InstallForm::Writable;
    }
    return errno == EROFS ? InstallForm::Unwritable : InstallForm::NeedsAdministrator;
}

Result<void> install_archive(std::span<const std::uint8_t> archive, const InstallTarget& target,
                             std::optional<std::string_view> release_version) {
    const fs::path parent = target.folder.parent_path();
    const std::string name = target.folder.filename().string();
    FileDescriptor parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parent_info {};
    if (!parent_fd.valid() || ::fstat(parent_fd.get(), &parent_info) != 0) {
        return install_error(parent, errno);
    }
    // In a folder everybody may write, anybody could rename the app or the
    // folders beside it; the sticky bit keeps each user to their own names.
    if ((parent_info.st_mode & S_IWOTH) != 0 && (parent_info.st_mode & S_ISVTX) == 0) {
        return fail(ErrorKind::Install, parent.string() + " can be written by other users");
    }
    // One installation at a time per app, whichever process runs it (the
    // shell, its administrator step or the release tool). The lock goes
    // with the descriptor, also when the process is killed.
    auto lock = take_lock(parent_fd.get(), parent, name, target.folder);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    if (*lock) {
        remove_abandoned_workspaces(parent, name);
    }

    Workspace work;
    if (auto ready = work.prepare(parent, name); !ready) {
        return ready;
    }
    auto unpacked = unpack(archive, work.extraction_fd.get());
    if (!unpacked) {
        return std::unexpected(unpacked.error());
    }
    if (auto complete = check_app(*unpacked, work.extraction_fd.get(), target); !complete) {
        return complete;
    }
    if (auto recorded = record_release(work.extraction_fd.get(), work.extraction, release_version);
        !recorded) {
        return recorded;
    }
    struct stat unpacked_info {};
    if (::fstat(work.extraction_fd.get(), &unpacked_info) != 0) {
        return install_error(work.extraction, errno);
    }
    if (auto swapped = swap(parent_fd.get(), work, name, target.folder,
                            {unpacked_info.st_dev, unpacked_info.st_ino});
        !swapped) {
        return swapped;
    }
    ::utimensat(parent_fd.get(), name.c_str(), nullptr, 0);
    return {};
}

}  // namespace orvane::updates
