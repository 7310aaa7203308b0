// Installing a verified update archive over the installed app folder. The
// folder's path holds one complete app at every instant, old or new, even if
// the process is killed or the machine stops part-way: the new app is
// unpacked beside the old one, on the same file system, and the two are
// swapped in one step where the kernel allows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvane::updates {

// The file in an app folder that names the app's identifier, written by the
// install step of the build. Only a folder that has it is ever replaced: the
// program may also run from a build folder or sit in a shared folder such as
// /usr/bin, which an update must never delete. On macOS it lives with the
// bundle's resources, where the bundle's signature expects files.
#if defined(__APPLE__)
inline constexpr std::string_view MARKER_FILE = "Contents/Resources/app-identifier";
#else
inline constexpr std::string_view MARKER_FILE = "app-identifier";
#endif
// The identifier and a line feed; anything longer is not a marker.
inline constexpr std::size_t MAX_MARKER_BYTES = 256;

// The two temporary folders live beside the app folder as
// ".NAME.update-XXXXXX" (the new app is unpacked there) and
// ".NAME.backup-XXXXXX" (the old app goes there as BACKUP_NAME).
inline constexpr std::string_view EXTRACTION_TAG = ".update-";
inline constexpr std::string_view BACKUP_TAG = ".backup-";
inline constexpr std::string_view BACKUP_NAME = "current_app";

// The app an update replaces.
struct InstallTarget {
    std::filesystem::path folder;   // absolute
    std::filesystem::path program;  // the executable, relative to the folder
    std::string identifier;
};

// The installed app folder for an executable: the .app bundle when it runs
// from Contents/MacOS, otherwise the folder that holds it.
Result<std::filesystem::path> installed_location(const std::filesystem::path& executable);

// Whether the folder's marker names this identifier.
Result<void> check_marker(const std::filesystem::path& folder, std::string_view identifier);

// The app that the executable (as found when the process started) belongs
// to. A folder without a marker naming the identifier is no installed app:
// "Failed to determine updater package extract path."
Result<InstallTarget> locate_app(const std::filesystem::path& executable,
                                 std::string_view identifier);

// Runs a shell command with administrator rights and reports whether it
// succeeded: run_as_administrator itself, or a step that hands it to the
// thread that may show the system's prompt and waits.
using AdministratorStep = std::function<Result<void>(const std::string& command)>;

// Unpacks the archive beside the app folder, checks that it holds the
// program and a marker naming the same identifier, and swaps it in. Where
// the member may not write beside the app, it is unpacked in the system's
// temporary folder and the administrator step moves it into place. On any
// failure the installed app is untouched; the temporary folders are removed
// in every outcome.
Result<void> install(std::span<const std::uint8_t> archive, const InstallTarget& target,
                     const AdministratorStep& as_administrator);

}  // namespace orvane::updates
