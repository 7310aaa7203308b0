/*
 * Locates the member's settings file, loads it and turns its text into a map from names to values.
 * file_path works out the location from environment lookups, read checks what is at a path and
 * loads it, and parse judges the text line by line. The first fault ends parse with an error, so a
 * caller gets the complete map or none of it. parse starts its messages with the line number, and
 * read puts the path in front.
 */
#include "settings/settings.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "storage/private_files.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"

namespace orvane::settings {
namespace {

constexpr std::array KNOWN = {DICTATION_KEY};

// The early return keeps npos from reaching substr, which would throw. The result is a view into
// the argument and must not outlive that text.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Text a message may quote: well-formed UTF-8 without control characters
// but the tab.
bool printable(std::string_view text) {
    // Bytes are compared unsigned: where char is signed, the bytes of a letter such as é would be
    // negative, count as less than 0x20 and be refused.
    return utf8::valid(text) && std::none_of(text.begin(), text.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return (byte < 0x20 && c != '\t') || byte == 0x7f;
           });
}

bool is_name(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

Result<Values> parse(std::string_view text) {
    Values values;
    unsigned number = 0;
    for (const std::string_view raw : text::lines(text)) {
        ++number;
        const auto where = "line " + std::to_string(number);
        // Checked on the raw line, before comments are skipped, so a bad byte in a comment also
        // fails the whole text.
        if (!printable(raw)) {
            return fail(ErrorKind::Invalid,
                        where + " holds a control character or is not UTF-8 text");
        }
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const auto equals = line.find('=');
        const std::string_view name =
            trimmed(line.substr(0, equals == std::string_view::npos ? line.size() : equals));
        // The npos test must come before the value is cut out below: npos + 1 wraps to 0 and would
        // make the whole line the value. Only the first '=' splits, so a value may itself contain
        // one.
        if (equals == std::string_view::npos || !is_name(name)) {
            return fail(ErrorKind::Invalid, where + " is neither \"name = value\" nor a comment");
        }
        const std::string_view value = trimmed(line.substr(equals + 1));
        const std::string quoted = "\"" + std::string(name) + "\"";
        if (std::find(KNOWN.begin(), KNOWN.end(), name) == KNOWN.end()) {
            return fail(ErrorKind::Invalid, where + ": there is no setting " + quoted);
        }
        if (value.empty()) {
            return fail(ErrorKind::Invalid, where + ": " + quoted + " has no value");
        }
        if (auto first = values.find(name); first != values.end()) {
            return fail(ErrorKind::Invalid, where + ": " + quoted +
                                                " is set again (first on line " +
                                                std::to_string(first->second.line) + ")");
        }
        values.emplace(std::string(name), Value{std::string(value), number});
    }
    return values;
}

std::optional<std::string> process_environment(std::string_view name) {
    if (const char* value = std::getenv(std::string(name).c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> file_path(std::string_view identifier,
                                               const Environment& env) {
    // Relative values are invalid and ignored (XDG base directory rules).
    const auto absolute = [&](std::string_view name) -> std::optional<std::filesystem::path> {
        auto value = env(name);
        // An empty variable fails this test too and counts as unset.
        if (!value || !value->starts_with('/')) {
            return std::nullopt;
        }
        return std::filesystem::path(*value);
    };
    auto folder = absolute("XDG_CONFIG_HOME");
    if (!folder) {
        auto home = absolute("HOME");
        if (!home) {
            return std::nullopt;
        }
        folder = *home / ".config";
    }
    return *folder / identifier / FILE_NAME;
}

Result<Values> read(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing is not taken for an
    // absent file: it goes on to canonical, which reports the error.
    if (std::filesystem::symlink_status(path, error).type() ==
        std::filesystem::file_type::not_found) {
        return Values{};
    }
    const auto real = std::filesystem::canonical(path, error);
    if (error) {
        return fail(ErrorKind::Io, "cannot read " + path.string() + ": " + error.message());
    }
    auto text = storage::read_regular_file(AT_FDCWD, real, SIZE_LIMIT);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto values = parse(*text);
    if (!values) {
        return fail(values.error().kind, path.string() + ", " + values.error().message);
    }
    return values;
}

}  // namespace orvane::settings
