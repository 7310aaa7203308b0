// Web downloads: where each file goes while it arrives, and what the member
// sees when it has arrived or failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "shell/app.hpp"

namespace orvane::downloads {

// Keeps a download's staging folder marked as in use (an exclusive lock on
// it) for as long as it lives: a shell that starts meanwhile, in another
// session of the member's, leaves the folder alone.
class StagingHold {
public:
    explicit StagingHold(int folder) : folder_(folder) {}
    StagingHold(const StagingHold&) = delete;
    StagingHold& operator=(const StagingHold&) = delete;
    ~StagingHold();

private:
    int folder_;
};

// A download under way: the URL it came from, whether the file is shown in
// the file manager when it has arrived (not when the member did not ask for
// it), and the hold on its staging folder.
struct InProgress {
    std::string url;
    bool reveal = true;
    std::shared_ptr<const StagingHold> hold;
};

// Downloads in progress: the file each one is written to, inside its own
// staging folder, and what is known of it. Every download has its own entry,
// also when two share a URL, since each has its own folder to empty. With
// them, when the latest downloads the member did not ask for started.
struct Destinations {
    std::map<std::filesystem::path, InProgress> in_progress;
    std::deque<std::chrono::steady_clock::time_point> unasked_starts;
};

// ---- downloads the member did not ask for

// A page of another site may push a file or two without a click (a "your
// download starts in a moment" page, the end of a sign-in flow), never a
// stream of them: in any minute, at most this many downloads that the member
// did not ask for start; more are cancelled.
inline constexpr std::size_t UNASKED_DOWNLOADS_PER_MINUTE = 3;

// Whether the member did not ask for the download: a page whose origin is
// not the app's started it without the member's click or key. A page the web
// view cannot name counts as another site's.
bool unasked(const shell::DownloadEvent& event, std::string_view app_origin);

// Whether one more download the member did not ask for may start at `now`:
// true, and `now` kept in `starts`, when fewer than
// UNASKED_DOWNLOADS_PER_MINUTE of those in `starts` started in the minute
// before; `starts` loses those older than that.
bool admit_unasked(std::deque<std::chrono::steady_clock::time_point>& starts,
                   std::chrono::steady_clock::time_point now);

// Whether a download the web view reports finished arrived whole. A body cut
// short by a clean close is reported as finished, so what arrived is held
// against the response's Content-Length; but the web view counts the bytes
// it decoded and Content-Length the bytes sent, which differ for a response
// sent with a content encoding (gzip, br), whose end the decoder itself
// checks: there the web view's report stands.
bool arrived_whole(const shell::DownloadEvent::Body& body);

// ---- the destination

// The name a download gets when the suggested one leaves nothing usable.
inline constexpr std::string_view FALLBACK_NAME = "download";
// Longest name kept from a suggestion, in bytes: with " (n)" added it stays
// under the 255 bytes a file name may have.
inline constexpr std::size_t MAX_NAME_BYTES = 240;

// The suggested file name reduced to one plain name inside the folder: only
// its last component (after the last "/" or "\"), valid UTF-8 with invalid
// bytes replaced, control and bidirectional formatting characters dropped,
// leading dots removed (a download is never hidden), the stem shortened to
// MAX_NAME_BYTES; FALLBACK_NAME when that leaves nothing.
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

// The folder downloads go to: the XDG Downloads folder named in
// user-dirs.dirs, else $HOME/Downloads, never the working directory. It is
// the member's folder: when missing it is created, with any missing folder
// above it, in the modes the member's own file-creation mask gives. Fails
// when no folder can be named (no absolute $HOME and none configured), when
// it cannot be made, and when it is not one to write into: not a folder,
// owned by another user (root aside), or writable by other users without
// the sticky bit, where they could swap a staging folder for their own.
Result<std::filesystem::path> download_folder(const Environment& env = process_environment);

// Staging folders start with this; the web view writes only inside one.
inline constexpr std::string_view STAGING_PREFIX = ".orvane-download-";
// The web view writes a download into a partial file of this name next to
// its destination, and renames it to the destination once it is whole.
inline constexpr std::string_view PARTIAL_SUFFIX = ".wkdownload";

// A download's own staging folder: a new folder in `folder` that only this
// user can enter (0700, under a name nobody can guess), and in it the path
// the web view writes to, under the safe form of the suggested name. The web
// view writes through a partial file next to that path and follows a link
// found there; in this folder no other user can plant one.
Result<std::filesystem::path> stage(const std::filesystem::path& folder,
                                    std::string_view suggested_name);

// Marks the staging folder of a staged download as in use. None where the
// file system cannot lock it: a shell that starts meanwhile then takes it
// for one whose use it cannot tell, and leaves it too.
std::shared_ptr<const StagingHold> hold(const std::filesystem::path& staged);

// Moves a finished download from its staging folder into the folder that
// holds the staging folder, under its name or, while that is taken by
// anything (a file, a folder, a link), the next numbered one; nothing there
// is ever replaced or followed. Where the file system cannot rename without
// replacing nor link, the name is taken by an exclusive create and the file
// renamed over it, or copied into it. The file gets the modes the member's
// mask gives. The staging folder is removed once the file has arrived, or
// when it is gone (NotFound); when no way of moving it works, the file is
// kept in it, and the error says why.
Result<std::filesystem::path> deliver(const std::filesystem::path& staged);

// Removes a download's staging folder with whatever the web view left in it.
void discard(const std::filesystem::path& staged);

// Removes from the Downloads folder what downloads cut short by a crash or a
// power loss left there: this user's staging folders (0700, not links) that
// no process holds and that hold nothing but partial files and empty ones,
// which are removed, links among them, without following any. A folder
// holding a finished file (one kept there because it could not be moved)
// stays, as does anything else. Makes no Downloads folder; a folder that
// could not be removed is named on standard error. Only for the one running
// shell, before it starts any download.
void remove_leftovers(const Environment& env = process_environment);

// ---- the hook

// The download hook of the main window's web view, and of the plain windows
// its pages open.
// Requested: stages the download in the Downloads folder and answers the
// staged path as the event's destination. When the folder or the staging
// folder cannot be made, says why on standard error, posts "Download failed"
// naming the file and answers false: the download is cancelled. A download
// the member did not ask for is cancelled, said on standard error, beyond
// UNASKED_DOWNLOADS_PER_MINUTE.
// Finished: forgets the download and, when it arrived whole, delivers the
// file to its final name and reveals it unless the member did not ask for
// it (nothing when it is gone; when it cannot be moved, says where it is
// kept, on standard error and in a notification); when it failed, removes
// what it wrote and posts "Download failed" naming it. Only a destination
// this hook staged is ever moved or removed.
bool handle(const shell::App& app, shell::DownloadEvent& event);

}  // namespace orvane::downloads
