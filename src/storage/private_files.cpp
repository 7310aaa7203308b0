#include "storage/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace orvane::storage {
namespace {

// -1 until the process has turned private.
std::atomic<int> saved_umask{-1};

std::string reason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Creates the missing ancestors of `folder`, outermost first, for this user
// only. Existing ones are the member's own business and stay as they are.
Result<void> create_parents(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto parent = folder.parent_path();
         !parent.empty() && parent != parent.root_path() && !std::filesystem::exists(parent, ec);
         parent = parent.parent_path()) {
        missing.push_back(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
            return fail(ErrorKind::Io, "cannot create " + it->string() + ": " + reason(errno));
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
        if (::lstat(it->path().c_str(), &status) != 0 || S_ISLNK(status.st_mode) ||
            (status.st_mode & 077) == 0) {
            continue;
        }
        // Best effort: the folder's own mode already keeps others out.
        (void)::fchmodat(AT_FDCWD, it->path().c_str(), status.st_mode & 07700, AT_SYMLINK_NOFOLLOW);
    }
}

}  // namespace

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
    if (::mkdir(folder.c_str(), PRIVATE_FOLDER_MODE) != 0 && errno != EEXIST) {
        return fail(ErrorKind::Io, "cannot create " + folder.string() + ": " + reason(errno));
    }
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        struct stat status {};
        if (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            return fail(ErrorKind::Denied, folder.string() + " is a link, not a folder");
        }
        if (error == ENOTDIR) {
            return fail(ErrorKind::Denied, folder.string() + " is not a folder");
        }
        return fail(ErrorKind::Io, "cannot open " + folder.string() + ": " + reason(error));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return fail(ErrorKind::Io, "cannot read " + folder.string() + ": " + reason(errno));
    }
    if (status.st_uid != ::geteuid()) {
        return fail(ErrorKind::Denied, folder.string() + " belongs to another user (uid " +
                                           std::to_string(status.st_uid) + ")");
    }
    if ((status.st_mode & 07777) != PRIVATE_FOLDER_MODE) {
        if (::fchmod(fd.get(), PRIVATE_FOLDER_MODE) != 0) {
            return fail(ErrorKind::Io,
                        "cannot make " + folder.string() + " private: " + reason(errno));
        }
        if ((status.st_mode & 077) != 0) {
            narrow_contents(folder);
        }
    }
    return folder;
}

Result<void> write_private_file(const std::filesystem::path& path, std::string_view contents) {
    std::string aside = path.string() + ".XXXXXX";
    // mkstemp creates the file 0600 and exclusively, whatever the mask.
    FileDescriptor fd(::mkostemp(aside.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return fail(ErrorKind::Io, "cannot write " + path.string() + ": " + reason(errno));
    }
    auto give_up = [&](int error) {
        ::unlink(aside.c_str());
        return fail(ErrorKind::Io, "cannot write " + path.string() + ": " + reason(error));
    };
    for (std::size_t written = 0; written < contents.size();) {
        const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return give_up(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd.get(), PRIVATE_FILE_MODE) != 0 || ::fsync(fd.get()) != 0) {
        return give_up(errno);
    }
    if (::rename(aside.c_str(), path.c_str()) != 0) {
        return give_up(errno);
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        return fail(ErrorKind::Io, "could not read " + path.string());
    }
    return text.str();
}

}  // namespace orvane::storage
