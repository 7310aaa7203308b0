// The member's own settings: a small text file in the member's config folder,
// $XDG_CONFIG_HOME/<identifier>/settings.conf (~/.config/… when the
// variable is unset), which the member writes by hand. Each line is
// "name = value", a comment starting with "#", or blank. The file is read
// strictly: a line of any other form, a setting this shell does not know,
// a setting given twice or a value its owner refuses makes the whole file
// count as absent, with a message naming the line, so that a typo never
// half-applies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvane::settings {

inline constexpr std::string_view FILE_NAME = "settings.conf";
// A few lines of settings; anything far larger is not this file.
inline constexpr std::size_t SIZE_LIMIT = 64 * 1024;

// The settings this shell knows.
inline constexpr std::string_view DICTATION_KEY = "dictation-key";

struct Value {
    std::string text;
    unsigned line = 0;  // counted from 1, for messages
};

// The settings that the file sets, by name.
using Values = std::map<std::string, Value, std::less<>>;

// The text of a settings file, read strictly (see above). Errors name the
// line and say what is wrong with it.
Result<Values> parse(std::string_view text);

// Reads a variable of the process environment; tests pass their own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_environment(std::string_view name);

// Where the member's settings file is; no value when neither
// XDG_CONFIG_HOME nor HOME is an absolute path.
std::optional<std::filesystem::path> file_path(std::string_view identifier,
                                               const Environment& env = process_environment);

// The settings in the file at `path`: none when there is no such file. A
// link is followed (members keep their settings where they like); anything
// but a regular file of at most SIZE_LIMIT bytes, or a file that does not
// parse, is an error naming the file.
Result<Values> read(const std::filesystem::path& path);

}  // namespace orvane::settings
