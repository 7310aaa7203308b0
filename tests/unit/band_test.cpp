/*
 * Tests how the band script gets its two values, the app's origin and the platform's name, written
 * into placeholders of a compiled-in template. The template is checked first, because the
 * replacements rely on each placeholder standing there once and in quotes. The other tests call
 * band_script and count exact pieces of the text it returns.
 */
#include "web/band.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "embedded.hpp"

namespace orvane::web {
namespace {

constexpr std::string_view PLACEHOLDER = "__ORVANE_APP_ORIGIN__";
constexpr std::string_view PLATFORM_PLACEHOLDER = "__ORVANE_PLATFORM__";

// Searches again one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A count of one both with and without the quotes means that the single occurrence is the quoted
// one.
TEST(BandScript, CompiledInScriptHoldsEachPlaceholderOnceInsideAStringLiteral) {
    const auto script = embedded::band_script();
    EXPECT_EQ(count(script, PLACEHOLDER), 1u);
    EXPECT_EQ(count(script, "\"__ORVANE_APP_ORIGIN__\""), 1u);
    EXPECT_EQ(count(script, PLATFORM_PLACEHOLDER), 1u);
    EXPECT_EQ(count(script, "\"__ORVANE_PLATFORM__\""), 1u);
}

TEST(BandScript, PlatformIsWrittenInAsItsName) {
    EXPECT_EQ(count(band_script("https://orvane.app", KeyPlatform::MacOS),
                    R"(const PLATFORM = "macos";)"),
              1u);
    EXPECT_EQ(count(band_script("https://orvane.app", KeyPlatform::Linux),
                    R"(const PLATFORM = "linux";)"),
              1u);
    // An origin that holds the other placeholder keeps it as its own text.
    const std::string script =
        band_script("https://__ORVANE_PLATFORM__.example", KeyPlatform::Linux);
    EXPECT_EQ(count(script, R"(const APP_ORIGIN = "https://__ORVANE_PLATFORM__.example";)"), 1u);
    EXPECT_EQ(count(script, R"(const PLATFORM = "linux";)"), 1u);
}

TEST(BandScript, PlaceholderIsReplacedByTheOriginAsAStringLiteral) {
    struct Case {
        std::string_view origin;
        // Includes the surrounding quotes. In these raw strings a backslash is a character of its
        // own, so the line separator U+2028 is expected as the six characters of its escape.
        std::string_view literal;  // how the origin must appear in the script
    };
    const Case cases[] = {
        {"https://orvane.app", R"("https://orvane.app")"},
        {"http://127.0.0.1:8443", R"("http://127.0.0.1:8443")"},
        // Nothing in the origin can close the literal or start a new line.
        {"https://a\"b\\c\n.example", R"("https://a\"b\\c\n.example")"},
        {"https://x\u2028y", R"("https://x\u2028y")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        const std::string script = band_script(c.origin, KeyPlatform::Linux);
        EXPECT_EQ(count(script, PLACEHOLDER), 0u);
        EXPECT_EQ(count(script, std::string("const APP_ORIGIN = ") + std::string(c.literal) + ";"),
                  1u);
        EXPECT_EQ(script.size(), embedded::band_script().size() - PLACEHOLDER.size() - 2 +
                                     c.literal.size() - PLATFORM_PLACEHOLDER.size() + 5);
    }
}

}  // namespace
}  // namespace orvane::web
