/*
 * Feeds JSON text to `read_summary` and checks either the summary it yields or the exact error
 * message. The result has two layers: the outer one tells success from failure, the inner one
 * tells a null payload from a summary. Lists and unknown keys are optional, but a list that is
 * present must be an array and its rows must be complete. One bad row fails the whole payload, and
 * the error names the place as a path from `$`.
 */
#include <gtest/gtest.h>

#include "tray/tray.hpp"

namespace orvane::tray {
namespace {

// The payloads are written as the JSON text a page sends.
Result<std::optional<Summary>> read(std::string_view text) {
    // Parsing and reading are separate steps; these tests use well-formed JSON, so the errors they
    // expect concern its shape and not its syntax.
    return read_summary(shell::Json::parse(text));
}

TEST(SummaryReader, AcceptsNullObjectsAndPartialLists) {
    struct Case {
        std::string_view text;
        std::optional<Summary> expected;
    };
    const SessionRow row{"T", "P", "/s/1"};
    // The expected summaries list their members by position: needs you, running, recent, projects.
    // An absent list reads as an empty one, and two identical rows are both kept.
    const Case cases[] = {
        {"null", std::nullopt},
        {"{}", Summary{}},
        {R"({"projects":[{"name":"P","href":"/p"}]})", Summary{{}, {}, {}, {{"P", "/p"}}}},
        // A row's extra members are skipped, nested values included.
        {R"({"needsYou":[{"id":7,"title":"T","at":{"x":[1,null]},"project":"P","href":"/s/1"}]})",
         Summary{{row}, {}, {}, {}}},
        // Keys are matched exactly: a misspelt list key is skipped, whatever it holds.
        {R"({"NeedsYou":null,"needs_you":5,"other":[1,{"a":[]}],"running":[]})", Summary{}},
        // Strings are decoded; the empty string is a valid value.
        {R"({"recent":[{"title":"a\"b\u00e9\ud83c\uddeb","project":"","href":""}]})",
         Summary{{}, {}, {{"a\"b\u00e9\U0001F1EB", "", ""}}, {}}},
        {R"({"running":[{"title":"T","project":"P","href":"/s/1"},{"title":"T","project":"P","href":"/s/1"}]})",
         Summary{{}, {row, row}, {}, {}}},
    };
    for (const auto& c : cases) {
        auto parsed = read(c.text);
        // Stops before the result is dereferenced, since a failed result holds an error in place
        // of a value.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        // Compares the inner optional too, so "null" must give no summary at all while "{}" must
        // give an empty one.
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(SummaryReader, RejectsWithWhatAndWhere) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // Indexes in the path count from 0, so `$.running[1]` is the second element. An element that
    // is not an object is reported by the list's name, a wrong member by the member and its
    // struct. Scalars are quoted with their value, as in "integer 42"; strings, lists and objects
    // only by their kind.
    const Case cases[] = {
        // The payload itself.
        {R"("x")", "invalid type: found a string, expected struct Summary or null at $"},
        {"42", "invalid type: found integer 42, expected struct Summary or null at $"},
        {"true", "invalid type: found boolean true, expected struct Summary or null at $"},
        {"[]", "invalid type: found a list, expected struct Summary or null at $"},
        // Lists: present means an array.
        {R"({"needsYou":null})",
         "invalid type for field \"needsYou\" of struct Summary: found null, expected a list of "
         "struct SessionRow at $.needsYou"},
        {R"({"projects":{}})",
         "invalid type for field \"projects\" of struct Summary: found an object, expected a list "
         "of struct ProjectRow at $.projects"},
        {R"({"running":[{"title":"T","project":"P","href":"/"},"x"]})",
         "invalid type for an element of \"running\": found a string, expected struct SessionRow "
         "at $.running[1]"},
        // Rows: every member a required string. The valid sibling does not save the payload.
        {R"({"projects":[{"name":"P","href":"/p"},{"name":"Q"}]})",
         "missing field \"href\" of struct ProjectRow at $.projects[1]"},
        {R"({"needsYou":[{"href":"/s","project":"P"}]})",
         "missing field \"title\" of struct SessionRow at $.needsYou[0]"},
        {R"({"recent":[{"title":null,"project":"P","href":"/s"}]})",
         "invalid type for field \"title\" of struct SessionRow: found null, expected a string at "
         "$.recent[0].title"},
        {R"({"recent":[{"title":"T","project":1.5,"href":"/s"}]})",
         "invalid type for field \"project\" of struct SessionRow: found number 1.5, expected a "
         "string at $.recent[0].project"},
        {R"({"recent":[{"title":"T","project":"P","href":["/s"]}]})",
         "invalid type for field \"href\" of struct SessionRow: found a list, expected a string at "
         "$.recent[0].href"},
        {R"({"projects":[{"name":false,"href":"/p"}]})",
         "invalid type for field \"name\" of struct ProjectRow: found boolean false, expected a "
         "string at $.projects[0].name"},
        {R"({"running":-1})",
         "invalid type for field \"running\" of struct Summary: found integer -1, expected a list "
         "of struct SessionRow at $.running"},
    };
    for (const auto& c : cases) {
        auto parsed = read(c.text);
        ASSERT_FALSE(parsed) << c.text;
        // The whole message is compared, so the wording, the struct names and the path are all
        // part of what must stay the same.
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace orvane::tray
