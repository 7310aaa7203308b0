// The member's own data on disk: sign-in cookies, website storage, the
// window state. Other users of the machine must not be able to read any of
// it, and a folder somebody else prepared must never be written through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "storage/file_descriptor.hpp"

namespace orvane::storage {

inline constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;
// What the process creates from the moment it turns private: nothing for
// the group or others, whoever creates it (the web engine's helper processes
// inherit the mask).
inline constexpr mode_t PRIVATE_UMASK = 077;

// Sets the process's file-creation mask to PRIVATE_UMASK and remembers the
// one it had. Call it once, first thing, before any thread or helper process
// exists.
void make_private_by_default();

// The mask the process had before make_private_by_default(): what files made
// for the member to use elsewhere (downloads) and programs started on the
// member's behalf get back. No value before that call.
std::optional<mode_t> member_umask();

// Gives the calling process the member's mask back, when the process turned
// private: what a program started for the member runs first.
void use_member_umask();

// Makes `folder` this user's private folder and returns it:
// - missing: it is created mode 0700 (and any missing parent, also 0700);
// - present with wider modes: it is narrowed to 0700, along with everything
//   in it, since what it holds was readable until now;
// - a link, not a folder, or owned by another user: refused, and nothing is
//   created, changed or written in or through it.
// The last component is opened without following links and checked on the
// open folder, so it cannot be swapped between the check and the change.
Result<std::filesystem::path> private_folder(const std::filesystem::path& folder);

// What moving a finished file to its path does with a file already there.
enum class Existing { Replace, Keep };

// A new file written beside its final path and moved there once whole, so
// that a crash never leaves half a file and a reader never sees a partial
// one. The file aside is created exclusively with a fresh name, and the move
// replaces a link at the path (or, with Existing::Keep, counts it as a file
// already there): no link, wherever it was planted, is ever followed.
class FileAside {
public:
    // Creates the file aside with `mode`, whatever the file-creation mask.
    static Result<FileAside> create(const std::filesystem::path& path, mode_t mode);

    FileAside(FileAside&& other) noexcept;
    FileAside& operator=(FileAside&&) = delete;
    FileAside(const FileAside&) = delete;
    FileAside& operator=(const FileAside&) = delete;
    ~FileAside();  // removes the file aside unless it was moved to its path

    int fd() const { return fd_.get(); }
    // Syncs, closes and moves the file to its path.
    Result<void> commit(Existing existing = Existing::Replace);

private:
    FileAside(std::filesystem::path path, std::string aside, FileDescriptor fd);
    Result<void> failure(int error);

    std::filesystem::path path_;
    std::string aside_;  // empty once moved or removed
    FileDescriptor fd_;
};

// Writes the whole of `contents` to `path` through a FileAside.
Result<void> write_file_aside(const std::filesystem::path& path, std::string_view contents,
                              mode_t mode, Existing existing = Existing::Replace);

// The member's own files: written aside, mode 0600.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view contents);

// The whole of a file, as bytes. Fails, naming the file and the reason, when
// it cannot be opened or read.
Result<std::string> read_file(const std::filesystem::path& path);

// The whole of a regular file of at most `limit` bytes, named relative to the
// folder open at folder_fd (or AT_FDCWD): never through a link at its last
// step, never waiting on a FIFO or a device, and refused when it holds more,
// however it grows meanwhile. Errors name the path and never quote the file.
Result<std::string> read_regular_file(int folder_fd, const std::filesystem::path& path,
                                      std::size_t limit);

}  // namespace orvane::storage
