// Web downloads: where each file goes while it arrives, and what the member
// sees when it has arrived or failed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/app.hpp"

namespace orvane::downloads {

// Downloads in progress: the URL text of each download to the path it is
// written to. Two downloads of one URL share an entry.
struct Destinations {
    std::map<std::string, std::filesystem::path> by_url;
};

// ---- the destination

// The name a download gets when the suggested one leaves nothing usable.
inline constexpr std::string_view FALLBACK_NAME = "download";
// Longest name kept from a suggestion, in bytes: with " (n)" added it stays
// under the 255 bytes a file name may have.
inline constexpr std::size_t MAX_NAME_BYTES = 240;

// The suggested file name reduced to one plain name inside the folder: only
// its last component (after the last "/" or "\"), valid UTF-8 with invalid
// bytes replaced and control characters dropped, the stem shortened to
// MAX_NAME_BYTES; FALLBACK_NAME when that leaves "", "." or "..".
std::string safe_file_name(std::string_view suggested);

// The name with " (n)" before its first dot: "notes.final.pdf" becomes
// "notes (1).final.pdf", ".env" becomes " (1).env", "README" "README (1)".
std::string numbered_name(std::string_view name, unsigned n);

// Reads a variable of the process environment; tests pass their own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment(std::string_view name);

// XDG_DOWNLOAD_DIR from the text of a user-dirs.dirs file: the last
// assignment of the form "$HOME/Path", "$HOME" or "/Path" (shell escapes
// undone); other lines and forms are ignored. Values under $HOME need an
// absolute home.
std::optional<std::filesystem::path> parse_user_dirs(std::string_view text,
                                                     const std::filesystem::path& home);

// The folder downloads go to: the XDG Downloads folder when it is an existing
// folder, else $HOME/Downloads when that exists, else the working directory,
// else "" (relative to wherever the process is).
std::filesystem::path download_folder(const Environment& env = process_environment);

// Creates the file for a download in the folder, under the safe form of the
// suggested name, numbered while something already has that name. The file
// is created empty and exclusively: a name that exists in any form (a
// dangling link included) is never opened, so two downloads never share a
// file and a planted link never leads outside the folder.
Result<std::filesystem::path> reserve(const std::filesystem::path& folder,
                                      std::string_view suggested_name);

// reserve() in download_folder(): what a web view layer calls before it asks
// the download hook.
Result<std::filesystem::path> destination(std::string_view suggested_name);

// ---- the hook

// The download hook of the main window's web view. Requested: records the
// destination for the URL. Finished: forgets the record and reveals the file
// when the download succeeded (nothing when it is gone), or posts "Download
// failed" naming it. Always answers true: the hook never cancels a download.
bool handle(const shell::App& app, shell::DownloadEvent& event);

}  // namespace orvane::downloads
