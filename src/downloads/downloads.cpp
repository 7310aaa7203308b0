#include "downloads/downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <system_error>
#include <thread>
#include <vector>

#include "config/build_settings.hpp"
#include "diagnostics/diagnostics.hpp"
#include "storage/file_descriptor.hpp"
#include "storage/private_files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "url/url.hpp"

namespace orvane::downloads {
using diagnostics::errno_text;
using storage::FileDescriptor;
namespace {

constexpr std::string_view DOWNLOAD_FAILED = "Download failed";  // fixed by the product

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

// The bidirectional formatting characters: invisible, they make a name read
// otherwise than it is ("invoice<U+202E>fdp.exe" shows as "invoiceexe.pdf").
bool is_bidi_control(char32_t cp) {
    return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// The bytes as UTF-8 text, each invalid byte replaced by U+FFFD, without
// control and bidirectional formatting characters.
std::string plain_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto decoded = utf8::decode(bytes, i);
        const char32_t cp = decoded ? decoded->value : utf8::REPLACEMENT;
        i += decoded ? decoded->length : 1;
        if (!is_control(cp) && !is_bidi_control(cp)) {
            utf8::append(out, cp);
        }
    }
    return out;
}

// Valid UTF-8 cut to at most `limit` bytes without splitting a code point.
std::string_view cut_utf8(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) {
        return s;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) {
        --end;
    }
    return s.substr(0, end);
}

// Keeps the extension (from the first dot) and shortens the stem. A name
// whose extension leaves no room for the stem's first character is cut as a
// whole: the extension alone would be a hidden name.
std::string shorten(const std::string& name) {
    if (name.size() <= MAX_NAME_BYTES) {
        return name;
    }
    const std::size_t dot = name.find('.');
    const std::string_view extension =
        dot == std::string::npos ? std::string_view{} : std::string_view(name).substr(dot);
    const std::size_t room =
        extension.size() < MAX_NAME_BYTES ? MAX_NAME_BYTES - extension.size() : 0;
    const std::string_view stem = cut_utf8(std::string_view(name).substr(0, dot), room);
    if (stem.empty()) {
        return std::string(cut_utf8(name, MAX_NAME_BYTES));
    }
    return std::string(stem) + std::string(extension);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

// The value of one `XDG_DOWNLOAD_DIR="..."` line, or nothing when the line is
// something else.
struct UserDirValue {
    bool under_home;   // began with "$HOME", which `path` follows
    std::string path;  // escapes undone
};

std::optional<UserDirValue> download_dir_value(std::string_view line) {
    constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR";
    constexpr std::string_view HOME = "$HOME";
    line = skip_blanks(line);
    if (!line.starts_with(KEY)) {
        return std::nullopt;
    }
    line = skip_blanks(line.substr(KEY.size()));
    if (!line.starts_with('=')) {
        return std::nullopt;
    }
    line = skip_blanks(line.substr(1));
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    // "$HOME" counts only as written: an escaped "\$HOME" is literal text.
    UserDirValue value{false, {}};
    if (line.starts_with(HOME) && line.size() > HOME.size() &&
        (line[HOME.size()] == '/' || line[HOME.size()] == '"')) {
        value.under_home = true;
        line.remove_prefix(HOME.size());
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            return value;
        }
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        value.path += line[i];
    }
    return std::nullopt;  // no closing quote
}

std::filesystem::path without_trailing_slashes(std::string text) {
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::optional<std::filesystem::path> absolute_from(const Environment& env, std::string_view name) {
    auto value = env(name);
    // Relative values of these variables are invalid and ignored (XDG base
    // directory rules).
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

// The origin of a page's address; "null" for an address that has none or
// does not parse.
std::string page_origin(std::string_view page) {
    const auto parsed = url::parse(page);
    return parsed ? url::origin(*parsed) : "null";
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Creates `folder` and any missing folder above it for the member: with the
// modes their own mask gives (the process's mask is private), as a folder
// they made themselves would have. Folders already there stay as they are.
Result<void> make_member_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (auto at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) == 0) {
            break;
        }
        missing.push_back(at);
    }
    const auto mask = storage::member_umask();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0) {
            if (errno == EEXIST) {
                continue;  // made at this moment by someone else: checked below
            }
            const std::string at = *it == folder ? "" : " at " + it->string();
            return fail(ErrorKind::Io, "cannot create the Downloads folder " + folder.string() +
                                           at + ": " + errno_text(errno));
        }
        if (mask) {
            FileDescriptor made(
                ::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.valid()) {
                (void)::fchmod(made.get(), 0777 & ~*mask);
            }
        }
    }
    return {};
}

// A folder the member's downloads may be written into: a folder (a link to
// one is the member's own choice), theirs or root's, and one where nobody
// else can rename or remove the staging folders in it.
Result<void> check_download_folder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        return fail(ErrorKind::Io, "cannot use the Downloads folder " + folder.string() + ": " +
                                       errno_text(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return fail(ErrorKind::Denied,
                    "the Downloads folder " + folder.string() + " is not a folder");
    }
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
        return fail(ErrorKind::Denied, "the Downloads folder " + folder.string() +
                                           " belongs to another user (uid " +
                                           std::to_string(status.st_uid) + ")");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        return fail(ErrorKind::Denied,
                    "the Downloads folder " + folder.string() + " can be written by other users");
    }
    return {};
}

// Whether `fd` is the file `name` in `folder` still is: nobody has put
// another in its place.
bool still_named(int folder, const std::string& name, int fd) {
    struct stat named {};
    struct stat held {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Copies the whole of `from` into `to`, both open, from their starts.
bool copy_contents(int from, int to) {
    char buffer[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::write(to, buffer + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                return false;
            }
            put += wrote;
        }
        at += got;
    }
}

// Moves `name` in `from` (open as `file`) to `candidate` in `into` unless
// something has that name: true when moved, false when taken, the error of
// the last way tried when none worked. The ways, each taken when the file
// system lacks the one before: a rename that never replaces
// (RENAME_NOREPLACE); a hard link and an unlink, which also fail on a taken
// name; the name taken by an exclusive create, then the file renamed over
// that empty file of ours (checked to be ours the moment before) or, where
// a rename cannot replace, copied into it.
std::expected<bool, int> move_unless_taken(int from, const std::string& name, int file, int into,
                                           const std::string& candidate) {
    if (::renameat2(from, name.c_str(), into, candidate.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    if (::linkat(from, name.c_str(), into, candidate.c_str(), 0) == 0) {
        (void)::unlinkat(from, name.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    FileDescriptor taken(::openat(into, candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!taken.valid()) {
        return errno == EEXIST ? std::expected<bool, int>(false) : std::unexpected(errno);
    }
    // Another file put in place of ours since has taken the name.
    if (!still_named(into, candidate, taken.get())) {
        return false;
    }
    if (::renameat(from, name.c_str(), into, candidate.c_str()) == 0) {
        return true;
    }
    struct stat status {};
    if (::fstat(file, &status) == 0 && copy_contents(file, taken.get()) &&
        ::fchmod(taken.get(), status.st_mode & 07777) == 0) {
        if (!still_named(into, candidate, taken.get())) {
            return false;
        }
        (void)::unlinkat(from, name.c_str(), 0);
        return true;
    }
    const int error = errno;
    // The partial copy goes; the file stays where it arrived.
    if (still_named(into, candidate, taken.get())) {
        (void)::unlinkat(into, candidate.c_str(), 0);
    }
    return std::unexpected(error);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // A page may suggest "../../.bashrc", "/etc/x" or "C:\Users\x\y.exe":
    // only the part after the last separator of either kind is a name.
    const std::size_t cut = suggested.find_last_of("/\\");
    const std::string_view last =
        cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
    std::string name = plain_text(last);
    // A leading dot hides the file from the member, and ".bashrc" or
    // ".profile" in a home folder is configuration that runs. Without its
    // leading dots a name is neither "." nor "..".
    name.erase(0, name.find_first_not_of('.'));
    if (name.empty()) {
        return std::string(FALLBACK_NAME);
    }
    return shorten(name);
}

std::string numbered_name(std::string_view name, unsigned n) {
    const std::size_t dot = name.find('.');
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::string> process_environment(std::string_view name) {
    if (const char* value = std::getenv(std::string(name).c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> parse_user_dirs(std::string_view text,
                                                     const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    for (const std::string_view line : text::lines(text)) {
        // Comment lines never start with the key, so they fall out here.
        auto value = download_dir_value(line);
        if (!value) {
            continue;
        }
        // Like a shell sourcing the file, the last assignment wins.
        if (value->under_home) {
            if (!home.is_absolute()) {
                continue;
            }
            found = without_trailing_slashes(home.string() + value->path);
        } else if (value->path.starts_with('/')) {
            found = without_trailing_slashes(value->path);
        }
    }
    return found;
}

namespace {

// The folder the member's downloads go to, named as download_folder says,
// whether it exists or not.
Result<std::filesystem::path> named_download_folder(const Environment& env) {
    const auto home = absolute_from(env, "HOME");
    auto config = absolute_from(env, "XDG_CONFIG_HOME");
    if (!config && home) {
        config = *home / ".config";
    }
    std::optional<std::filesystem::path> folder;
    if (config) {
        const auto text = storage::read_file(*config / "user-dirs.dirs");
        folder = parse_user_dirs(text.value_or(""), home.value_or(std::filesystem::path{}));
    }
    // The name xdg-user-dirs gives this folder, for systems that never wrote
    // user-dirs.dirs.
    if (!folder && home) {
        folder = *home / "Downloads";
    }
    // Never the working directory: a page could fill whatever project folder
    // the shell was started from with files that run there.
    if (!folder) {
        return fail(ErrorKind::NotFound,
                    "there is no Downloads folder: neither XDG_DOWNLOAD_DIR nor HOME names one");
    }
    return *folder;
}

// The names in an open folder, without "." and "..".
std::optional<std::vector<std::string>> names_in(int folder) {
    const int copy = ::dup(folder);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Removes the staging folder `name` in `downloads` when it is a leftover of
// this user's: nothing when it is something else.
Result<void> remove_leftover(int downloads, const std::string& name,
                             const std::filesystem::path& folder) {
    FileDescriptor staging(
        ::openat(downloads, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!staging.valid() || ::fstat(staging.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & 07777) != 0700) {
        return {};
    }
    // Held by a shell still running, or of a use that cannot be told.
    if (::flock(staging.get(), LOCK_EX | LOCK_NB) != 0) {
        return {};
    }
    const auto inside = names_in(staging.get());
    if (!inside) {
        return {};
    }
    // While a download arrives, the web view keeps its destination as an
    // empty file beside the partial one; anything else is a finished file.
    for (const auto& entry : *inside) {
        struct stat kind {};
        if (::fstatat(staging.get(), entry.c_str(), &kind, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(kind.st_mode) ||
            !(entry.ends_with(PARTIAL_SUFFIX) || (S_ISREG(kind.st_mode) && kind.st_size == 0))) {
            return {};
        }
    }
    for (const auto& entry : *inside) {
        if (::unlinkat(staging.get(), entry.c_str(), 0) != 0) {
            return fail(ErrorKind::Io, "cannot remove " + (folder / name / entry).string() + ": " +
                                           errno_text(errno));
        }
    }
    if (::unlinkat(downloads, name.c_str(), AT_REMOVEDIR) != 0) {
        return fail(ErrorKind::Io,
                    "cannot remove " + (folder / name).string() + ": " + errno_text(errno));
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> download_folder(const Environment& env) {
    auto folder = named_download_folder(env);
    if (!folder) {
        return folder;
    }
    if (auto made = make_member_folder(*folder); !made) {
        return std::unexpected(made.error());
    }
    if (auto checked = check_download_folder(*folder); !checked) {
        return std::unexpected(checked.error());
    }
    return *folder;
}

Result<std::filesystem::path> stage(const std::filesystem::path& folder,
                                    std::string_view suggested_name) {
    std::string pattern = (folder / STAGING_PREFIX).string() + "XXXXXX";
    // mkdtemp makes the folder 0700 and fails rather than take an existing
    // name, so the folder is new and ours alone.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(ErrorKind::Io, "cannot make a folder for the download in " + folder.string() +
                                       ": " + errno_text(errno));
    }
    return std::filesystem::path(pattern) / safe_file_name(suggested_name);
}

StagingHold::~StagingHold() {
    ::close(folder_);
}

std::shared_ptr<const StagingHold> hold(const std::filesystem::path& staged) {
    const int folder =
        ::open(staged.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return nullptr;
    }
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        ::close(folder);
        return nullptr;
    }
    return std::make_shared<const StagingHold>(folder);
}

Result<std::filesystem::path> deliver(const std::filesystem::path& staged) {
    const std::filesystem::path staging = staged.parent_path();
    const std::filesystem::path folder = staging.parent_path();
    const std::string name = staged.filename().string();
    auto moved = [&]() -> Result<std::filesystem::path> {
        FileDescriptor into(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!into.valid()) {
            return fail(ErrorKind::Io, "cannot open " + folder.string() + ": " + errno_text(errno));
        }
        FileDescriptor from(::openat(into.get(), staging.filename().c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        FileDescriptor file(from.valid() ? ::openat(from.get(), name.c_str(),
                                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                         : -1);
        struct stat status {};
        if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return fail(ErrorKind::NotFound, "the download " + staged.string() + " is gone");
        }
        // The web view wrote the file under the shell's private mask; it is
        // the member's, with the modes their other files get.
        if (auto mask = storage::member_umask()) {
            (void)::fchmod(file.get(), 0666 & ~*mask);
        }
        for (unsigned n = 0;; ++n) {
            const std::string candidate = n == 0 ? name : numbered_name(name, n);
            if (auto taken = move_unless_taken(from.get(), name, file.get(), into.get(), candidate);
                !taken) {
                return fail(ErrorKind::Io, "cannot move the download to " +
                                               (folder / candidate).string() + ": " +
                                               errno_text(taken.error()));
            } else if (*taken) {
                return folder / candidate;
            }
        }
    }();
    // A file that could not be moved is never thrown away.
    if (moved || moved.error().kind == ErrorKind::NotFound) {
        discard(staged);
    }
    return moved;
}

void discard(const std::filesystem::path& staged) {
    // For a moment after a download is cancelled, the web engine's network
    // process may still make or remove its partial file here: a removal that
    // met one leaves the folder behind, and is made again.
    constexpr int ATTEMPTS = 5;
    constexpr std::chrono::milliseconds PAUSE{20};
    for (int attempt = 1;; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(staged.parent_path(), error);
        if (!error || attempt == ATTEMPTS) {
            return;
        }
        std::this_thread::sleep_for(PAUSE);
    }
}

void remove_leftovers(const Environment& env) {
    const auto folder = named_download_folder(env);
    // A folder missing or refused holds no download of this shell's.
    if (!folder || !check_download_folder(*folder)) {
        return;
    }
    FileDescriptor downloads(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto names = downloads.valid() ? names_in(downloads.get()) : std::nullopt;
    for (const auto& name : names.value_or(std::vector<std::string>{})) {
        if (!name.starts_with(STAGING_PREFIX)) {
            continue;
        }
        if (auto removed = remove_leftover(downloads.get(), name, *folder); !removed) {
            diagnostics::log_line("Could not remove what a download cut short left",
                                  removed.error().message);
        }
    }
}

bool unasked(const shell::DownloadEvent& event, std::string_view app_origin) {
    return !event.user_gesture && page_origin(event.page) != app_origin;
}

bool admit_unasked(std::deque<std::chrono::steady_clock::time_point>& starts,
                   std::chrono::steady_clock::time_point now) {
    while (!starts.empty() && now - starts.front() >= std::chrono::minutes(1)) {
        starts.pop_front();
    }
    if (starts.size() >= UNASKED_DOWNLOADS_PER_MINUTE) {
        return false;
    }
    starts.push_back(now);
    return true;
}

bool arrived_whole(const shell::DownloadEvent::Body& body) {
    const bool encoded =
        !body.content_encoding.empty() && !equal_ignoring_case(body.content_encoding, "identity");
    return encoded || body.content_length == 0 || body.received == body.content_length;
}

bool handle(const shell::App& app, shell::DownloadEvent& event) {
    // Registered at start-up before any window exists; without it no
    // download could be followed to its end, so none is started (the answer
    // to a finished one is ignored).
    const auto destinations = app.state<Destinations>();
    if (!destinations) {
        return false;
    }
    if (event.kind == shell::DownloadEvent::Kind::Requested) {
        static const std::string APP_ORIGIN = page_origin(config::build::APP_URL);
        const bool asked = !unasked(event, APP_ORIGIN);
        if (!asked && !destinations->with([](Destinations& d) {
                return admit_unasked(d.unasked_starts, std::chrono::steady_clock::now());
            })) {
            diagnostics::log_line("Could not save a download",
                                  page_origin(event.page) + " started more than " +
                                      std::to_string(UNASKED_DOWNLOADS_PER_MINUTE) +
                                      " downloads in a minute without a click");
            return false;
        }
        const auto folder = download_folder();
        const auto staged = folder ? stage(*folder, event.suggested_name)
                                   : Result<std::filesystem::path>(std::unexpected(folder.error()));
        if (!staged) {
            diagnostics::log_line("Could not save a download", staged.error().message);
            (void)app.backend().notify(DOWNLOAD_FAILED, safe_file_name(event.suggested_name));
            return false;
        }
        destinations->with([&](Destinations& d) {
            d.in_progress.insert_or_assign(*staged, InProgress{event.url, asked, hold(*staged)});
        });
        event.destination = *staged;
        return true;
    }

    // Finished. Only a download this hook staged is acted on: the path names
    // the staging folder that is moved out of and removed.
    const auto ours = destinations->with([&](Destinations& d) -> std::optional<InProgress> {
        auto node = d.in_progress.extract(event.destination);
        return node ? std::optional(std::move(node.mapped())) : std::nullopt;
    });
    if (!ours) {
        return true;
    }
    const std::string name = event.destination.filename().string();
    if (!event.succeeded || !arrived_whole(event.body)) {
        discard(event.destination);
        (void)app.backend().notify(DOWNLOAD_FAILED, name);
        return true;
    }
    auto delivered = deliver(event.destination);
    if (delivered) {
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(*delivered, ec);
        if (!ec && ours->reveal) {
            (void)app.backend().reveal_file(canonical);
        }
    } else if (delivered.error().kind != ErrorKind::NotFound) {
        // Complete, and kept where it arrived: the member is told where.
        diagnostics::log_line(
            "Could not move a download into place, so it is kept in " + event.destination.string(),
            delivered.error().message);
        (void)app.backend().notify("Could not move a download",
                                   "It is kept in " + event.destination.string());
    }
    return true;
}

}  // namespace orvane::downloads
