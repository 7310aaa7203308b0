// Installing a verified update archive over the installed app folder. The
// folder's path holds one complete app at every instant, old or new, even if
// the process is killed or the machine stops part-way: the new app is
// unpacked beside the old one, on the same file system, made durable, and
// the two are swapped in one step where the kernel allows it. Whoever runs
// this must be allowed to write the app folder's parent: the member for an
// install of their own, root (through the administrator step) otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "semver/semver.hpp"

namespace orvane::updates {

// The file in an app folder that names the app's identifier, written by the
// install step of the build. Only a folder that has it is ever replaced: the
// program may also run from a build folder or sit in a shared folder such as
// /usr/bin, which an update must never delete.
inline constexpr std::string_view MARKER_FILE = "app-identifier";
// The identifier and a line feed; anything longer is not a marker.
inline constexpr std::size_t MAX_MARKER_BYTES = 256;

// The two temporary folders live beside the app folder as
// ".NAME.update-XXXXXX" (the new app is unpacked there) and
// ".NAME.backup-XXXXXX" (the old app goes there as BACKUP_NAME).
inline constexpr std::string_view EXTRACTION_TAG = ".update-";
inline constexpr std::string_view BACKUP_TAG = ".backup-";
inline constexpr std::string_view BACKUP_NAME = "current_app";
// The installer's lock, ".NAME.install-lock" beside the app folder: a file
// of the installer's own, mode 0600, kept there for the next installation.
// Nobody else can open it, so nobody else can hold its lock.
inline constexpr std::string_view LOCK_TAG = ".install-lock";
// The file in an app folder that an update writes: the version of the
// release it was installed from, and a line feed. A feed may announce a
// release under a version its program does not report; this file keeps that
// release from being installed again and again.
inline constexpr std::string_view RELEASE_FILE = "installed-release";

// The app an update replaces.
struct InstallTarget {
    std::filesystem::path folder;   // absolute
    std::filesystem::path program;  // the executable, relative to the folder
    std::string identifier;
    // The release the folder was installed from by an update, if it was.
    std::optional<semver::Version> installed_release;
};

// The installed app folder for an executable: the folder that holds it.
Result<std::filesystem::path> installed_location(const std::filesystem::path& executable);

// Whether the folder's marker names this identifier.
Result<void> check_marker(const std::filesystem::path& folder, std::string_view identifier);

// The app that the executable (as found when the process started) belongs
// to. A folder without a marker naming the identifier is no installed app:
// "Failed to determine updater package extract path."
Result<InstallTarget> locate_app(const std::filesystem::path& executable,
                                 std::string_view identifier);

// What the app folder allows this process, which decides how an update
// reaches it.
enum class InstallForm {
    Writable,            // this process may swap it: the update installs silently
    NeedsAdministrator,  // only with administrator rights
    Unwritable,          // a read-only file system or a mount point: no rights help
};
Result<InstallForm> install_form(const InstallTarget& target);

// Unpacks the archive beside the app folder, checks that it holds the
// program and a marker naming the same identifier, records the release's
// version in RELEASE_FILE (or removes the file when no version is given),
// and swaps it in. Refuses a parent folder that others may write without
// the sticky bit, and swaps back when the folder that took the app's place
// is not the one it unpacked. On any failure the installed app is
// untouched; the temporary folders are removed in every outcome.
Result<void> install_archive(std::span<const std::uint8_t> archive, const InstallTarget& target,
                             std::optional<std::string_view> release_version);

}  // namespace orvane::updates
