/*
 * Keeps files private in two ways: by the modes of the process and its folders, and by how files
 * are written and read. A write goes to a temporary file beside the target, is synced and closed,
 * and only then takes the final name; an error on the way removes the temporary file. Folder
 * checks and bounded reads judge the open descriptor, not the path, so what was checked is what is
 * used. The only shared state is the umask saved when the process turns private, which the
 * member_umask functions read.
 */
#include "storage/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.hpp"

namespace orvane::storage {
using diagnostics::errno_text;
namespace {

// -1 until the process has turned private.
std::atomic<int> saved_umask{-1};

// Creates the missing ancestors of `folder`, outermost first, for this user
// only. Existing ones are the member's own business and stay as they are.
Result<void> create_parents(const std::filesystem::path& folder) {
    // Walks up until a folder exists, then creates in reverse. For /a/b/c/d with only /a present,
    // it collects /a/b/c and /a/b, and makes /a/b first.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto parent = folder.parent_path();
         !parent.empty() && parent != parent.root_path() && !std::filesystem::exists(parent, ec);
         parent = parent.parent_path()) {
        missing.push_back(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have created the folder since the walk.
        if (::mkdir(it->c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
            return fail(ErrorKind::Io, "cannot create " + it->string() + ": " + errno_text(errno));
        }
    }
    return {};
}

// Takes group and other bits off everything under a folder that only its
// owner can enter by now. Links are skipped, never followed.
void narrow_contents(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        folder, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat status {};
        // lstat describes a link itself, not its target. Entries with no group or other bits need
        // no change.
        if (::lstat(it->path().c_str(), &status) != 0 || S_ISLNK(status.st_mode) ||
            (status.st_mode & 077) == 0) {
            continue;
        }
        // Best effort: the folder's own mode already keeps others out.
        (void)::fchmodat(AT_FDCWD, it->path().c_str(), status.st_mode & 07700, AT_SYMLINK_NOFOLLOW);
    }
}

}  // namespace

// The exchange succeeds only while the saved value is -1. A second call would get 077 back from
// umask, and storing that would lose the member's own mask.
void make_private_by_default() {
    const mode_t previous = ::umask(PRIVATE_UMASK);
    int expected = -1;
    saved_umask.compare_exchange_strong(expected, static_cast<int>(previous));
}

std::optional<mode_t> member_umask() {
    const int saved = saved_umask.load();
    return saved < 0 ? std::nullopt : std::optional(static_cast<mode_t>(saved));
}

void use_member_umask() {
    if (auto mask = member_umask()) {
        ::umask(*mask);
    }
}

Result<std::filesystem::path> private_folder(const std::filesystem::path& folder) {
    if (folder.empty() || folder.is_relative()) {
        return fail(ErrorKind::Invalid,
                    "\"" + folder.string() + "\" is not an absolute folder path");
    }
    if (auto parents = create_parents(folder); !parents) {
        return std::unexpected(parents.error());
    }
    // An existing entry of any kind passes here; the open and the checks after it decide whether
    // it is acceptable.
    if (::mkdir(folder.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
        return fail(ErrorKind::Io, "cannot create " + folder.string() + ": " + errno_text(errno));
    }
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Saved before lstat can overwrite it. The lstat only picks the message: the open has
        // already refused the link.
        const int error = errno;
        struct stat status {};
        if (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            return fail(ErrorKind::Denied, folder.string() + " is a link, not a folder");
        }
        if (error == ENOTDIR) {
            return fail(ErrorKind::Denied, folder.string() + " is not a folder");
        }
        return fail(ErrorKind::Io, "cannot open " + folder.string() + ": " + errno_text(error));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return fail(ErrorKind::Io, "cannot read " + folder.string() + ": " + errno_text(errno));
    }
    if (status.st_uid != ::geteuid()) {
        return fail(ErrorKind::Denied, folder.string() + " belongs to another user (uid " +
                                           std::to_string(status.st_uid) + ")");
    }
    // Compares the special bits too, so 02700 and 0500 are both set to 0700. The contents are
    // walked only if group or others had some access, as with 0755 but not 0500.
    if ((status.st_mode & 07777) != PRIVATE_FOLDER_MODE) {
        if (::fchmod(fd.get(), PRIVATE_FOLDER_MODE) != 0) {
            return fail(ErrorKind::Io,
                        "cannot make " + folder.string() + " private: " + errno_text(errno));
        }
        if ((status.st_mode & 077) != 0) {
            narrow_contents(folder);
        }
    }
    return folder;
}

FileAside::FileAside(std::filesystem::path path, std::string aside, FileDescriptor fd)
    : path_(std::move(path)), aside_(std::move(aside)), fd_(std::move(fd)) {}

// The source's name must end up empty, which a plain string move does not promise. Otherwise its
// destructor would unlink the file that the new object now owns.
FileAside::FileAside(FileAside&& other) noexcept
    : path_(std::move(other.path_)),
      aside_(std::exchange(other.aside_, {})),
      fd_(std::move(other.fd_)) {}

FileAside::~FileAside() {
    if (!aside_.empty()) {
        ::unlink(aside_.c_str());
    }
}

// The template extends the full target path, so the file lands in the same folder and thus on the
// same file system, as rename and link require.
Result<FileAside> FileAside::create(const std::filesystem::path& path, mode_t mode) {
    std::string aside = path.string() + ".XXXXXX";
    // mkostemp creates the file exclusively (never through a link) and 0600.
    FileDescriptor fd(::mkostemp(aside.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return fail(ErrorKind::Io, "cannot write " + path.string() + ": " + errno_text(errno));
    }
    // From here the object owns the name, and each early return removes the file.
    FileAside file(path, std::move(aside), std::move(fd));
    if (::fchmod(file.fd(), mode) != 0) {
        return std::unexpected(file.failure(errno).error());
    }
    return file;
}

// Takes the error as an argument because closing and unlinking may change errno. Clearing the name
// keeps the destructor from unlinking a second time.
Result<void> FileAside::failure(int error) {
    fd_.reset();
    ::unlink(aside_.c_str());
    aside_.clear();
    return fail(ErrorKind::Io, "cannot write " + path_.string() + ": " + errno_text(error));
}

Result<void> FileAside::commit(Existing existing) {
    // Syncing comes before the move, so that the final name does not point at data still unwritten
    // after a crash. If fsync fails, the descriptor is still open and failure() closes it.
    if (::fsync(fd_.get()) != 0 || !fd_.close()) {
        return failure(errno);
    }
    if (existing == Existing::Replace) {
        if (::rename(aside_.c_str(), path_.c_str()) != 0) {
            // The old file at the path is untouched when rename fails.
            return failure(errno);
        }
    } else {
        // link() never replaces and never follows a link at the path.
        if (::link(aside_.c_str(), path_.c_str()) != 0) {
            // After a successful link the file has two names, and the temporary one is dropped
            // below. EEXIST gets its own message because the refusal is what Existing::Keep asks
            // for.
            const int error = errno;
            if (error == EEXIST) {
                ::unlink(aside_.c_str());
                aside_.clear();
                return fail(ErrorKind::Io, path_.string() + " already exists");
            }
            return failure(error);
        }
        ::unlink(aside_.c_str());
    }
    aside_.clear();
    return {};
}

Result<void> write_file_aside(const std::filesystem::path& path, std::string_view contents,
                              mode_t mode, Existing existing) {
    auto file = FileAside::create(path, mode);
    if (!file) {
        return std::unexpected(file.error());
    }
    // write may take only part of the data, so each pass resumes at the offset reached. Empty
    // contents skip the loop and commit an empty file.
    for (std::size_t written = 0; written < contents.size();) {
        const ssize_t n = ::write(file->fd(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The message is built before the file object goes out of scope and removes the
            // partial file.
            return fail(ErrorKind::Io, "cannot write " + path.string() + ": " + errno_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return file->commit(existing);
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view contents) {
    return write_file_aside(path, contents, PRIVATE_FILE_MODE);
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(ErrorKind::Io, "cannot read " + path.string() + ": " + errno_text(errno));
    }
    std::ostringstream text;
    // For an empty file this sets failbit on the output stream, not on the input, so the result is
    // an empty string and no error.
    text << in.rdbuf();
    if (in.bad()) {
        return fail(ErrorKind::Io, "cannot read " + path.string() + ": " + errno_text(errno));
    }
    return text.str();
}

Result<std::string> read_regular_file(int folder_fd, const std::filesystem::path& path,
                                      std::size_t limit) {
    // O_NONBLOCK lets the open return at once on a FIFO with no writer; the regular-file check
    // then refuses it.
    FileDescriptor file(
        ::openat(folder_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        return fail(ErrorKind::Io, "cannot read " + path.string() + ": " + errno_text(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(ErrorKind::Io, path.string() + " is not a file");
    }
    const auto too_large = [&] {
        return fail(ErrorKind::Io,
                    path.string() + " is larger than " + std::to_string(limit) + " bytes");
    };
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
        return too_large();
    }
    // The extra byte leaves room for the read that finds the end. A 100-byte file gets 101 bytes:
    // one read fills 100, the next returns 0, and the buffer need not grow.
    std::string text(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit) + 1,
                     '\0');
    std::size_t length = 0;
    for (;;) {
        // A full buffer means the file grew after fstat. It doubles up to limit + 1 bytes: with a
        // limit of 1000, a 1001st byte proves the file too large, while exactly 1000 still passes.
        if (length == text.size()) {
            if (length > limit) {
                return too_large();
            }
            text.resize(std::min(text.size() * 2, limit + 1));
        }
        const ssize_t got = ::read(file.get(), text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(ErrorKind::Io, "cannot read " + path.string() + ": " + errno_text(errno));
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    // Cuts off the unused zero bytes, leaving what was read.
    text.resize(length);
    return text;
}

}  // namespace orvane::storage
