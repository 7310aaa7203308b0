// The URL parser against the URL standard's shared test data from the
// web-platform-tests (tests/unit/wpt). The parser reads absolute URLs only,
// so a case is checked when its result does not depend on a base URL: it
// has none, or its input names a scheme of its own that the base cannot
// continue (another scheme than the base's, or a special scheme followed by
// two slashes).
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "storage/private_files.hpp"
#include "url/url.hpp"

namespace orvane::url {
namespace {

using Json = nlohmann::json;

// Where this parser knowingly differs from the standard, and why.
const std::map<std::string, std::string> DIFFERENCES = {
    // Host names go through IDNA2008 (libidn2), which refuses symbols that
    // the standard's UTS #46 processing maps: such a host is no URL here.
    {"https://%e2%98%83", "IDNA2008 refuses U+2603 SNOWMAN"},
    {"ftp://%e2%98%83", "IDNA2008 refuses U+2603 SNOWMAN"},
};

// The scheme the text starts with, in lower case; empty when it has none.
std::string scheme_of(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return {};
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') {
            std::string scheme(text.substr(0, i));
            for (auto& letter : scheme) {
                letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            }
            return scheme;
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    return {};
}

bool needs_base(const Json& entry) {
    if (entry["base"].is_null()) {
        return false;
    }
    const std::string input = strip_ignored(entry["input"].get<std::string>());
    const std::string scheme = scheme_of(input);
    if (scheme.empty()) {
        return true;
    }
    // A special scheme that is the base's own takes the base's host and
    // path, unless two slashes (either way round) start an authority.
    const std::string_view rest = std::string_view(input).substr(scheme.size() + 1);
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    const bool authority = rest.size() >= 2 && slash(rest[0]) && slash(rest[1]);
    return is_special(scheme) && scheme == scheme_of(entry["base"].get<std::string>()) &&
           !authority;
}

// The parsed URL as the standard's URL object shows it.
Json as_the_standard_shows(const Url& url, const Json& entry) {
    const std::string port = url.port ? std::to_string(*url.port) : "";
    Json shown = {
        {"href", url.text()},
        {"protocol", url.scheme + ":"},
        {"username", url.username},
        {"password", url.password},
        {"host", url.host + (url.port ? ":" + port : "")},
        {"hostname", url.host},
        {"port", port},
        {"pathname", url.path},
        {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
        {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
    };
    if (entry.contains("origin")) {
        shown["origin"] = origin(url);
    }
    return shown;
}

TEST(UrlWpt, ParsesEveryCaseWithoutABaseAsTheStandardSays) {
    const auto text = storage::read_file(ORVANE_SOURCE_DIR "/tests/unit/wpt/urltestdata.json");
    ASSERT_TRUE(text) << text.error().message;
    const Json cases = Json::parse(*text);
    std::size_t checked = 0;
    for (const auto& entry : cases) {
        // Strings are the data's own comments.
        if (!entry.is_object() || needs_base(entry)) {
            continue;
        }
        ++checked;
        const std::string input = entry["input"];
        const auto parsed = parse(input);
        if (const auto difference = DIFFERENCES.find(input); difference != DIFFERENCES.end()) {
            EXPECT_FALSE(parsed) << input << ": " << difference->second;
        } else if (entry.value("failure", false)) {
            EXPECT_FALSE(parsed) << input << " parsed as " << parsed->text();
        } else if (!parsed) {
            ADD_FAILURE() << input << ": " << parsed.error().message;
        } else {
            const Json shown = as_the_standard_shows(*parsed, entry);
            Json expected;
            for (const auto& field : shown.items()) {
                expected[field.key()] = entry[field.key()];
            }
            EXPECT_EQ(shown.dump(), expected.dump()) << input;
        }
    }
    // Most of the data: a change that skipped it would check nothing.
    EXPECT_GT(checked, 500u);
}

}  // namespace
}  // namespace orvane::url
