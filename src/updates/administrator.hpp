// The administrator step of an update. Where the member may not write the
// app folder's parent (an install under /usr/local or /opt), a verified
// release is kept in the member's cache and offered; only the member's click
// runs our own installer, from the app folder, with administrator rights.
//
// The installer is handed the archive and its signature as files the member
// owns, and so trusts neither: it reads each once into its own memory,
// verifies the signature there with the build's key, and unpacks and swaps
// from that copy. Nothing the member's processes can change after the check
// is ever installed by root.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "semver/semver.hpp"
#include "updates/minisign.hpp"

namespace orvane::updates {

// The installer's file name in the app folder, beside the program.
inline constexpr std::string_view INSTALLER_PROGRAM = "orvane-install-update";
// The tool that asks for administrator rights, found on PATH.
inline constexpr std::string_view RIGHTS_TOOL = "pkexec";
// pkexec's own statuses: the member dismissed its prompt, or may not act as
// an administrator.
inline constexpr int RIGHTS_DISMISSED = 126;
inline constexpr int RIGHTS_REFUSED = 127;
// A signature file is a few hundred bytes.
inline constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = 64 * 1024;

// A release verified and kept for the member to install.
struct KeptRelease {
    std::string version;               // as the feed announced it, printed as a semantic version
    std::filesystem::path archive;     // the archive's bytes
    std::filesystem::path signature;   // the feed's signature text
    std::filesystem::path app_folder;  // the installed app it is for
    friend bool operator==(const KeptRelease&, const KeptRelease&) = default;
};

// pkexec, the installer in the app folder, the archive, the signature and
// the version: each an argument of its own, never text for a shell.
std::vector<std::string> administrator_command(const KeptRelease& release);

// Runs the administrator command and waits for it, on the calling thread,
// which is never the main thread (the system's prompt may stay up for
// minutes). Fails with a reason a member can read: the tool is missing, the
// prompt was dismissed, rights were refused, or the installer failed (its
// last line).
Result<void> install_with_rights(const KeptRelease& release);

// What the installer trusts: the build's own key, rule for signed versions,
// version and identifier.
struct InstallerTrust {
    std::string pubkey;  // base64 of the minisign public key file
    minisign::SignedVersion rule;
    semver::Version running;
    std::string identifier;
};

// Installs the release handed over as files over the app of `program`: reads
// the archive and the signature once, then installs only if the signature
// holds under `trust` for `version`, and `version` is newer than both the
// running version and the release the folder was installed from.
Result<void> install_handed_release(const std::filesystem::path& program,
                                    const std::filesystem::path& archive,
                                    const std::filesystem::path& signature,
                                    std::string_view version, const InstallerTrust& trust);

// The installer program's work: arguments ARCHIVE SIGNATURE VERSION, for the
// app folder the installer itself sits in, trusting what the build carries.
// Returns the exit status (0 installed, 1 failed, 2 wrong usage) after one
// line on standard error for any failure.
int run_installer(std::span<const std::string> arguments);

}  // namespace orvane::updates
