#include "downloads/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "storage/private_files.hpp"
#include "text/utf8.hpp"

namespace orvane::downloads {
namespace {

// One open file descriptor, closed when it goes.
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
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
}

// The bidirectional formatting characters: invisible, they make a name read
// otherwise than it is ("invoice<U+202E>fdp.exe" shows as "invoiceexe.pdf").
bool is_bidi_control(char32_t cp) {
    return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// The bytes as UTF-8 text, each invalid byte replaced by U+FFFD; without
// control and bidirectional formatting characters when `drop_controls`.
std::string lossy_utf8(std::string_view bytes, bool drop_controls) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto decoded = utf8::decode(bytes, i);
        const char32_t cp = decoded ? decoded->value : utf8::REPLACEMENT;
        i += decoded ? decoded->length : 1;
        if (!(drop_controls && (is_control(cp) || is_bidi_control(cp)))) {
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

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // A page may suggest "../../.bashrc", "/etc/x" or "C:\Users\x\y.exe":
    // only the part after the last separator of either kind is a name.
    const std::size_t cut = suggested.find_last_of("/\\");
    const std::string_view last =
        cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
    std::string name = lossy_utf8(last, /*drop_controls=*/true);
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
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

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

std::filesystem::path download_folder(const Environment& env) {
    const auto home = absolute_from(env, "HOME");
    auto config = absolute_from(env, "XDG_CONFIG_HOME");
    if (!config && home) {
        config = *home / ".config";
    }
    if (config) {
        std::ifstream file(*config / "user-dirs.dirs", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        const auto folder = parse_user_dirs(text, home.value_or(std::filesystem::path{}));
        if (folder && is_folder(*folder)) {
            return *folder;
        }
    }
    // The name xdg-user-dirs gives this folder, for systems that never wrote
    // user-dirs.dirs.
    if (home && is_folder(*home / "Downloads")) {
        return *home / "Downloads";
    }
    std::error_code ec;
    auto working = std::filesystem::current_path(ec);
    if (!ec) {
        return working;
    }
    return {};
}

Result<std::filesystem::path> reserve(const std::filesystem::path& folder,
                                      std::string_view suggested_name) {
    const std::string name = safe_file_name(suggested_name);
    for (unsigned n = 0;; ++n) {
        std::filesystem::path candidate = folder / (n == 0 ? name : numbered_name(name, n));
        // O_EXCL makes "is the name free?" and "take it" one step, so a
        // download started at the same moment cannot take the same name, and
        // it fails on any existing entry, links included, without following it.
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int error = errno;
        FileDescriptor file(fd);
        if (file.valid()) {
            return candidate;
        }
        if (error != EEXIST) {
            return fail(ErrorKind::Io,
                        "could not create " + candidate.string() + ": " +
                            std::error_code(error, std::generic_category()).message());
        }
    }
}

Result<std::filesystem::path> destination(std::string_view suggested_name) {
    return reserve(download_folder(), suggested_name);
}

bool handle(const shell::App& app, shell::DownloadEvent& event) {
    // Registered at start-up before any window exists; without it there is
    // nothing to record and nothing to act on.
    const auto destinations = app.state<Destinations>();
    if (!destinations) {
        return true;
    }
    if (event.kind == shell::DownloadEvent::Kind::Requested) {
        destinations->with(
            [&](Destinations& d) { d.by_url.insert_or_assign(event.url, event.destination); });
        return true;
    }

    // Finished. The path the event carries is not used: some web views
    // report none, so the recorded destination is the one source.
    const auto recorded = destinations->with([&](Destinations& d) {
        auto node = d.by_url.extract(event.url);
        return node.empty() ? std::nullopt : std::optional(std::move(node.mapped()));
    });
    if (!recorded) {
        return true;
    }
    // The shell creates its files privately, and the web view writes the
    // download anew under that mask; the file is the member's, with the
    // modes their other files get.
    if (auto mask = storage::member_umask()) {
        (void)::fchmodat(AT_FDCWD, recorded->c_str(), 0666 & ~*mask, AT_SYMLINK_NOFOLLOW);
    }
    if (event.succeeded) {
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(*recorded, ec);
        if (!ec) {
            (void)app.backend().reveal_file(canonical);
        }
    } else {
        (void)app.backend().notify(
            "Download failed", lossy_utf8(recorded->filename().native(), /*drop_controls=*/false));
    }
    return true;
}

}  // namespace orvane::downloads
