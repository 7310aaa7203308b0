/*
 * Feeds JSON text to parse_summary and checks either the Summary it yields or the message it fails
 * with. Success has two layers: the outer result says that the text was accepted, and the optional
 * inside it is empty for a "null" payload, which keeps "null" apart from "{}". Failure messages
 * are compared whole, line and column included, so a change to the parser's wording or position
 * rules has to be matched in the second table.
 */
#include <gtest/gtest.h>

#include "tray/tray.hpp"

namespace orvane::tray {
namespace {

using namespace std::string_view_literals;

// A list that is left out reads as an empty one, but a row has to be complete.
TEST(SummaryReader, AcceptsNullObjectsAndPartialLists) {
    struct Case {
        std::string_view text;
        std::optional<Summary> expected;
    };
    const SessionRow row{"T", "P", "/s/1"};
    const Case cases[] = {
        {"null", std::nullopt},
        {" \n\t null \r\n", std::nullopt},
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
        auto parsed = parse_summary(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        // The dereference removes only the outer result; the comparison still covers the optional,
        // so an absent summary does not pass for an empty one.
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(SummaryReader, RejectsWithWhatAndWhere) {
    struct Case {
        // Cases with a NUL byte need the sv suffix: built from a plain literal, the view would
        // stop at the first NUL and the rest would never reach the parser.
        std::string_view text;
        std::string_view message;
    };
    // The position depends on the kind of error. A wrong type points at the first character of the
    // value, a duplicate at the opening quote of the second key, and a missing field at the
    // closing brace of its object: column 50 is the brace after "Q". Input that breaks off is
    // reported one past its last character, so 25 characters give column 26. Members that are
    // skipped must still be valid JSON: 1e999 under the unknown key "x" is too large for a double
    // and fails the payload. In the last case -1 is at column 20 by characters, where a count of
    // bytes would give 23.
    const Case cases[] = {
        // The payload itself.
        {R"("x")",
         "invalid type: found a string, expected struct Summary or null at line 1 column 1"},
        {"42",
         "invalid type: found integer 42, expected struct Summary or null at line 1 column 1"},
        {" true",
         "invalid type: found boolean true, expected struct Summary or null at line 1 column 2"},
        {"[]", "invalid type: found a list, expected struct Summary or null at line 1 column 1"},
        // Lists: present means an array.
        {R"({"needsYou":null})",
         "invalid type for field \"needsYou\" of struct Summary: found null, expected a list of "
         "struct SessionRow at line 1 column 13"},
        {R"({"projects":{}})",
         "invalid type for field \"projects\" of struct Summary: found an object, expected a list "
         "of struct ProjectRow at line 1 column 13"},
        {R"({"running":["x"]})",
         "invalid type for an element of \"running\": found a string, expected struct SessionRow "
         "at line 1 column 13"},
        // Rows: every member a required string. The valid sibling does not save the payload.
        {R"({"projects":[{"name":"P","href":"/p"},{"name":"Q"}]})",
         "missing field \"href\" of struct ProjectRow at line 1 column 50"},
        {R"({"needsYou":[{"href":"/s","project":"P"}]})",
         "missing field \"title\" of struct SessionRow at line 1 column 40"},
        {R"({"recent":[{"title":null,"project":"P","href":"/s"}]})",
         "invalid type for field \"title\" of struct SessionRow: found null, expected a string at "
         "line 1 column 21"},
        {R"({"recent":[{"title":"T","project":1.5,"href":"/s"}]})",
         "invalid type for field \"project\" of struct SessionRow: found number 1.5, expected a "
         "string at line 1 column 35"},
        {R"({"recent":[{"title":"T","project":"P","href":["/s"]}]})",
         "invalid type for field \"href\" of struct SessionRow: found a list, expected a string at "
         "line 1 column 46"},
        {R"({"projects":[{"name":false,"href":"/p"}]})",
         "invalid type for field \"name\" of struct ProjectRow: found boolean false, expected a "
         "string at line 1 column 22"},
        // Known keys once per object.
        {R"({"running":[],"running":[]})",
         "duplicate field \"running\" of struct Summary at line 1 column 15"},
        {R"({"projects":[{"name":"a","href":"/","name":"b"}]})",
         "duplicate field \"name\" of struct ProjectRow at line 1 column 37"},
        // One value, nothing after it but white space.
        {"{} x", "trailing characters at line 1 column 4"},
        {"null\n\n {}", "trailing characters at line 3 column 2"},
        {"\xEF\xBB\xBF{}", "expected a value at line 1 column 1"},
        // A NUL byte is not the end of the text, wherever it stands.
        {"{\"needsYou\":[]}\0{\"junk"sv, "trailing characters at line 1 column 16"},
        {"null\0"sv, "trailing characters at line 1 column 5"},
        {"{\"running\":\0[]}"sv, "expected a value at line 1 column 12"},
        {"{\"recent\":[{\"title\":\"a\0b\",\"project\":\"P\",\"href\":\"/\"}]}"sv,
         "invalid string: control character not escaped at line 1 column 23"},
        // Not JSON at all.
        {"", "unexpected end of input in a value at line 1 column 1"},
        {"nul", "invalid literal at line 1 column 1"},
        {R"({"running" [])", "expected \":\" at line 1 column 12"},
        {R"({"running":[],})", "expected a string key at line 1 column 15"},
        {R"({"x":[1 2]})", "expected \",\" or \"]\" at line 1 column 9"},
        {R"({"x":1.})", "invalid number at line 1 column 6"},
        {R"({"x":[0, 1e999]})", "invalid number at line 1 column 10"},
        {"{\"x\":\"a\tb\"}", "invalid string: control character not escaped at line 1 column 8"},
        {R"({"needsYou":[{"title":"T")",
         "unexpected end of input in an object at line 1 column 26"},
        // Lines from 1; columns count characters, not bytes.
        {"{\n  \"running\": 5\n}",
         "invalid type for field \"running\" of struct Summary: found integer 5, expected a list "
         "of "
         "struct SessionRow at line 2 column 14"},
        {R"({"ééé":0,"running":-1})",
         "invalid type for field \"running\" of struct Summary: found integer -1, expected a list "
         "of struct SessionRow at line 1 column 20"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_summary(c.text);
        // Ends the test if the text was accepted, because error() may not be read from a result
        // that holds a value.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace orvane::tray
