// The reader of "tray:summary" payloads: what the page's values mean, and in
// its own words what was wrong and where.
#include <cstddef>
#include <string>

#include "tray/tray.hpp"

namespace orvane::tray {
namespace {

using shell::Json;

// What a value is, for a message that says what was found in its place.
std::string found(const Json& value) {
    // Booleans and numbers show their value, while a string, list or object is named by kind
    // alone, so a message stays short however large the value is.
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean true" : "boolean false";
        // The parser stores a non-negative integer as unsigned and a negative one as signed; both
        // read the same in a message.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer " + value.dump();
        case Json::value_t::number_float:
            return "number " + value.dump();
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "an object";
        default:  // binary data, which no JSON text holds
            return "binary data";
    }
}

Error invalid(const std::string& what, const std::string& path) {
    return Error{ErrorKind::Invalid, what + " at " + path};
}

// A title of 7 in the third recent row ends as: invalid type for field "title" of struct
// SessionRow: found integer 7, expected a string at $.recent[2].title.
Error wrong_type(const std::string& subject, const Json& value, const std::string& expected,
                 const std::string& path) {
    return invalid(subject + ": found " + found(value) + ", expected " + expected, path);
}

// A member of a row, which every row has, as a string.
Result<std::string> member(const Json& row, const std::string& key, std::string_view record,
                           const std::string& path) {
    // The row must be an object by now; read_list checks that before it calls a row reader.
    const auto value = row.find(key);
    if (value == row.end()) {
        // A missing member has no place of its own, so the path given is the row's, such as
        // $.recent[2]; a member of the wrong type adds its key to the path.
        return std::unexpected(
            invalid("missing field \"" + key + "\" of " + std::string(record), path));
    }
    if (!value->is_string()) {
        return std::unexpected(
            wrong_type("invalid type for field \"" + key + "\" of " + std::string(record), *value,
                       "a string", path + "." + key));
    }
    return value->get<std::string>();
}

// The members are read in a fixed order and the first failure returns, so a row with both a bad
// title and a bad href is reported for its title.
Result<SessionRow> read_session(const Json& row, const std::string& path) {
    constexpr std::string_view record = "struct SessionRow";
    auto title = member(row, "title", record, path);
    if (!title) {
        return std::unexpected(title.error());
    }
    auto project = member(row, "project", record, path);
    if (!project) {
        return std::unexpected(project.error());
    }
    auto href = member(row, "href", record, path);
    if (!href) {
        return std::unexpected(href.error());
    }
    return SessionRow{std::move(*title), std::move(*project), std::move(*href)};
}

Result<ProjectRow> read_project(const Json& row, const std::string& path) {
    constexpr std::string_view record = "struct ProjectRow";
    auto name = member(row, "name", record, path);
    if (!name) {
        return std::unexpected(name.error());
    }
    auto href = member(row, "href", record, path);
    if (!href) {
        return std::unexpected(href.error());
    }
    return ProjectRow{std::move(*name), std::move(*href)};
}

// Reads the list under `key` into `rows`, when the summary has it. The
// first wrong row ends the reading.
template <typename Row>
Result<void> read_list(const Json& summary, const std::string& key, std::string_view record,
                       Result<Row> (*read_row)(const Json&, const std::string&),
                       std::vector<Row>& rows) {
    const auto list = summary.find(key);
    // An absent key is a success that leaves the rows empty. A key that holds null is present, so
    // it goes on to the array check and fails as "found null".
    if (list == summary.end()) {
        return {};
    }
    const std::string path = "$." + key;
    if (!list->is_array()) {
        return std::unexpected(
            wrong_type("invalid type for field \"" + key + "\" of struct Summary", *list,
                       "a list of " + std::string(record), path));
    }
    rows.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& element = (*list)[i];
        const std::string at = path + "[" + std::to_string(i) + "]";
        // A null or a bare string in the list fails here, with the element's own place, before any
        // member is looked up in it.
        if (!element.is_object()) {
            return std::unexpected(wrong_type("invalid type for an element of \"" + key + "\"",
                                              element, std::string(record), at));
        }
        auto row = read_row(element, at);
        // Rows read before the wrong one stay in the output vector; read_summary drops the whole
        // summary on an error, so they never reach the tray.
        if (!row) {
            return std::unexpected(row.error());
        }
        rows.push_back(std::move(*row));
    }
    return {};
}

}  // namespace

Result<std::optional<Summary>> read_summary(const shell::Json& payload) {
    // Null is a success holding an empty optional, distinct from an error: take_summary swaps it
    // in and so clears the rows, while an error leaves the last summary in place.
    if (payload.is_null()) {
        return std::optional<Summary>();
    }
    if (!payload.is_object()) {
        return std::unexpected(wrong_type("invalid type", payload, "struct Summary or null", "$"));
    }
    Summary summary;
    // One result is carried through all four lists, and each later list is read only while it
    // holds no error. A payload with several wrong lists is therefore reported for the first in
    // this order, whatever their order in the payload.
    auto read =
        read_list(payload, "needsYou", "struct SessionRow", read_session, summary.needs_you);
    if (read) {
        read = read_list(payload, "running", "struct SessionRow", read_session, summary.running);
    }
    if (read) {
        read = read_list(payload, "recent", "struct SessionRow", read_session, summary.recent);
    }
    if (read) {
        read = read_list(payload, "projects", "struct ProjectRow", read_project, summary.projects);
    }
    if (!read) {
        return std::unexpected(read.error());
    }
    return summary;
}

}  // namespace orvane::tray
