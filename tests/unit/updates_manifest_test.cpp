// The release manifest, the platform keys and the version order, on tables.
#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/updater.hpp"

namespace orvane::updates {
namespace {

// Fixed to one platform instead of the host's, so the manifest tables below choose the same
// entries on whatever machine runs them. The order counts: "linux-x86_64-app" comes before
// "linux-x86_64".
const std::vector<std::string> LINUX_KEYS = platform_keys("linux", "x86_64");

TEST(UpdateVersions, OnlyStrictlyNewerReleasesAreUpdates) {
    // ASSERT rather than EXPECT, because the loop dereferences this value for each row.
    const auto running = parse_version("0.1.11");
    ASSERT_TRUE(running);
    struct Case {
        std::string_view feed;
        bool newer;
    };
    // The less obvious rows: "0.1.11+2" is newer than 0.1.11 because build metadata takes part in
    // this order, although SemVer precedence ignores it. "0.1.11-rc.1" is older, as a pre-release
    // sorts before its release, while "0.2.0-beta.1" is newer because the minor number already
    // decides.
    const Case cases[] = {
        {"0.1.12", true},       {"0.2.0-beta.1", true}, {"0.1.11+2", true}, {"v0.1.12", true},
        {"vv0.2.0", true},      {"1.0.0", true},        {"0.1.11", false},  {"0.1.10", false},
        {"0.1.11-rc.1", false}, {"v0.1.11", false},     {"0.0.99", false},
    };
    for (const auto& c : cases) {
        auto release = parse_version(c.feed);
        ASSERT_TRUE(release) << c.feed;
        EXPECT_EQ(is_newer(*release, *running), c.newer) << c.feed;
    }
}

TEST(UpdateVersions, LeadingLowerCaseVsOnly) {
    // text() gives the version without its leading v's but with its build metadata, so it can
    // differ from the text that was parsed.
    EXPECT_EQ(parse_version("vv0.2.0")->text(), "0.2.0");
    EXPECT_EQ(parse_version("v1.4.0+build.5")->text(), "1.4.0+build.5");
    // Only lower-case v's are skipped: a capital V, a space before or after the v, a v with no
    // number and a version with two parts all stay errors.
    for (std::string_view bad : {"V0.2.0", "v", "0.2", " v0.2.0", "v 0.2.0"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

TEST(PlatformKeys, KindFirstThenOsAndArch) {
    // Vector equality compares positions too, so swapping the two keys fails here even though both
    // are present.
    EXPECT_EQ(platform_keys("darwin", "x86_64"),
              (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
#if defined(__linux__) && defined(__x86_64__)
    // The build's keys follow the target it was compiled for, so they can equal the Linux list
    // only under this guard.
    EXPECT_EQ(build_platform_keys(), LINUX_KEYS);
#endif
    // This quoted list is also the text inside the "None of the fallback platforms" error in the
    // manifest table, so a change of format has to be made in both places.
    EXPECT_EQ(format_keys(LINUX_KEYS), R"(["linux-x86_64-app", "linux-x86_64"])");
}

struct ManifestCase {
    const char* what;
    // As a plain C string this ends at its first NUL, so a body with a NUL inside can't be a row
    // here; it is tested separately with a sized view.
    const char* json;
    // Empty: the manifest is valid and chooses `url`.
    std::string error;
    // Defaulted so that rows expecting an error can leave it out.
    std::string url = "";
};

TEST(Manifest, ReadsEveryFormAndRefusesBrokenOnes) {
    // In the first row the plain key stands first in the JSON and the -app entry still wins, so
    // the order of the key list decides, not that of the manifest. `name` is read as another
    // spelling of `version`, which is why giving both counts as a duplicate. Null `platforms` and
    // null `url` behave as if absent. Fields such as `extra` are ignored. 2025-02-29 is refused
    // because 2025 is not a leap year.
    const ManifestCase cases[] = {
        {"per platform, kind first",
         R"({"version":"1.4.0","platforms":{
              "linux-x86_64":{"url":"https://r.test/plain.tar.gz","signature":"s"},
              "linux-x86_64-app":{"url":"https://r.test/app.tar.gz","signature":"s"}}})",
         "", "https://r.test/app.tar.gz"},
        {"per platform, os-arch only",
         R"({"version":"1.4.0","platforms":{
              "linux-x86_64":{"url":"https://r.test/plain.tar.gz","signature":"s"}}})",
         "", "https://r.test/plain.tar.gz"},
        {"platforms win over top-level url",
         R"({"version":"1.4.0","url":"https://r.test/top.tar.gz","signature":"s","platforms":{
              "linux-x86_64-app":{"url":"https://r.test/app.tar.gz","signature":"s","size":9}}})",
         "", "https://r.test/app.tar.gz"},
        {"single form",
         R"({"version":"1.4.0","notes":null,"pub_date":"2025-01-31T12:00:00+01:00",
             "url":"https://r.test/all.tar.gz","signature":"s","extra":[1,2]})",
         "", "https://r.test/all.tar.gz"},
        {"null platforms is the single form",
         R"({"name":"v1.4.0","platforms":null,"url":"https://r.test/all.tar.gz","signature":"s"})",
         "", "https://r.test/all.tar.gz"},
        {"no entry for this platform",
         R"({"version":"0.1.11","platforms":{
              "darwin-x86_64-app":{"url":"https://r.test/mac.tar.gz","signature":"s"}}})",
         R"(None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the response `platforms` object)"},
        {"no version", R"({"url":"https://r.test/a","signature":"s"})", "missing field `version`"},
        {"version and name",
         R"({"version":"1.4.0","name":"1.4.0","url":"https://r.test/a","signature":"s"})",
         "duplicate field `version`"},
        {"version not a string", R"({"version":140,"url":"https://r.test/a","signature":"s"})",
         "invalid type for `version`: expected a string"},
        {"version not semver", R"({"version":"1.4","url":"https://r.test/a","signature":"s"})",
         "invalid value for `version`: expected a version of the form major.minor.patch"},
        {"bad pub_date",
         R"({"version":"1.4.0","pub_date":"2025-02-29T12:00:00Z","url":"https://r.test/a","signature":"s"})",
         "invalid value for `pub_date`: the day is out of range for its month"},
        {"single form without url", R"({"version":"1.4.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"single form with null url", R"({"version":"1.4.0","url":null,"signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"single form without signature", R"({"version":"1.4.0","url":"https://r.test/a"})",
         "the `signature` field was not set on the updater response"},
        {"entry without signature",
         R"({"version":"1.4.0","platforms":{"linux-x86_64-app":{"url":"https://r.test/a"}}})",
         "missing field `signature` in `platforms.linux-x86_64-app`"},
        {"entry with a relative url",
         R"({"version":"1.4.0","platforms":{"linux-x86_64-app":{"url":"/a.tar.gz","signature":"s"}}})",
         "invalid value for `platforms.linux-x86_64-app.url`: "},
        {"platforms not an object", R"({"version":"1.4.0","platforms":[]})",
         "invalid type for `platforms`: expected an object"},
        {"notes not a string",
         R"({"version":"1.4.0","notes":5,"url":"https://r.test/a","signature":"s"})",
         "invalid type for `notes`: expected a string"},
        {"not an object", R"(["1.4.0"])", "invalid type: expected a release manifest object"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_manifest_body(c.json);
        // Folds both steps into one result, so a row passes or fails the same way whether parsing
        // or the choice of an entry refused it.
        Result<PlatformEntry> entry =
            manifest ? choose_entry(*manifest, LINUX_KEYS) : std::unexpected(manifest.error());
        if (c.error.empty()) {
            // The streamed part is evaluated only when the assertion fails, so error() is not read
            // from a result that holds an entry.
            ASSERT_TRUE(entry) << c.what << ": " << entry.error().message;
            EXPECT_EQ(entry->url, c.url) << c.what;
            EXPECT_EQ(entry->signature, "s") << c.what;
        } else {
            ASSERT_FALSE(entry) << c.what;
            // The URL parser's own text follows the prefix for a bad url.
            EXPECT_TRUE(entry.error().message.starts_with(c.error))
                << c.what << ": " << entry.error().message;
            // An expected text ending in ": " is only a prefix. The others must equal the whole
            // message, so extra words after them fail the row.
            if (!c.error.ends_with(": ")) {
                EXPECT_EQ(entry.error().message, c.error) << c.what;
            }
        }
    }
}

TEST(Manifest, BodyThatIsNotJsonIsADecodingError) {
    using namespace std::string_view_literals;
    // A NUL byte ends nothing: what follows it is more than one JSON value.
    const auto nul = R"({"version":"1.4.0","url":"https://r.test/a","signature":"s"})"
                     "\0{\"version\":\"0.0.1\"}"sv;
    // The sv suffix takes the length from the literal, so the text after the NUL reaches the
    // parser. Passed as a C string, that body would be cut to its first object, a valid manifest,
    // and the test would fail. The other bodies are empty, an HTML page, a truncated object and a
    // string holding a byte that is not UTF-8.
    for (std::string_view body :
         {""sv, "<html>502</html>"sv, "{\"version\":"sv, "{\"v\":\"\xff\"}"sv, nul}) {
        auto manifest = parse_manifest_body(body);
        ASSERT_FALSE(manifest) << body;
        EXPECT_TRUE(manifest.error().message.starts_with("error decoding response body: "))
            << manifest.error().message;
    }
}

TEST(Manifest, PubDateIsRfc3339WithAnOffset) {
    // Covers the lower-case t and z, a fraction, a negative offset, the largest offset, 29
    // February in the leap year 2024 and a leap second at 23:59:60.
    for (std::string_view good :
         {"2025-01-31T12:00:00Z", "2024-02-29t23:59:60z", "2025-01-31T12:00:00.123456-05:30",
          "2025-12-31T23:59:59+23:59"}) {
        EXPECT_TRUE(check_rfc3339(good)) << good;
    }
    // Second 60 is refused at 12:30 although 23:59:60 passes above. An offset must be present,
    // with its colon and an hour below 24; a dot needs digits after it, and a trailing space is
    // not trimmed.
    for (std::string_view bad :
         {"", "2025-01-31", "2025-01-31T12:00:00", "2025-01-31 12:00:00Z", "2025-13-01T00:00:00Z",
          "2025-02-29T00:00:00Z", "2025-04-31T00:00:00Z", "2025-01-31T24:00:00Z",
          "2025-01-31T12:60:00Z", "2025-01-31T12:30:60Z", "2025-01-31T12:00:00+0100",
          "2025-01-31T12:00:00+24:00", "2025-01-31T12:00:00.Z", "2025-01-31T12:00:00Z ",
          "25-01-31T12:00:00Z"}) {
        EXPECT_FALSE(check_rfc3339(bad)) << bad;
    }
}

TEST(Updater, RefusesAnEndpointThatIsNotHttps) {
    for (std::string_view address :
         {"http://orvane.app/releases/desktop/stable/latest.json", "ftp://orvane.app/latest.json",
          "file:///tmp/latest.json", "HTTP://orvane.app/latest.json"}) {
        // Shows that the address is a well-formed URL, so the refusal that follows is about its
        // scheme and not a parsing error.
        ASSERT_TRUE(url::parse(address)) << address;
        auto endpoint = feed_url({.endpoint = std::string(address), .platform_keys = LINUX_KEYS});
        ASSERT_FALSE(endpoint) << address;
        EXPECT_EQ(endpoint.error().message,
                  "The configured updater endpoint must use a secure protocol like `https`.");
    }
    // The scheme is compared without regard to case: HTTPS passes here, just as HTTP is refused
    // above.
    EXPECT_TRUE(feed_url({.endpoint = "HTTPS://orvane.app/x", .platform_keys = LINUX_KEYS}));
    // The base address is given without a trailing slash; the appended path brings its own.
    EXPECT_EQ(feed_address("https://orvane.app"),
              "https://orvane.app/releases/desktop/stable/latest.json");
}

TEST(Updater, TheShellIsSetUpFromTheBuild) {
    auto config = config::materialise();
    ASSERT_TRUE(config) << config.error().message;
    // Set after materialise(), so the check of `current` below shows that the updater takes its
    // version from the config it is handed.
    config->package.version = *parse_version("0.9.1");
    const Updater updater = configured_updater(*config);
    EXPECT_EQ(updater.endpoint, feed_address(config::build::APP_URL));
    EXPECT_EQ(updater.current, config->package.version);
    EXPECT_EQ(updater.pubkey, config::build::UPDATE_PUBKEY);
    EXPECT_EQ(updater.platform_keys, build_platform_keys());
    // A missing extra CA is compared as an empty string, so it passes only if the build's test
    // trust anchor is empty as well.
    EXPECT_EQ(updater.network.extra_ca.value_or(""), config::test_trust_anchor());
}

TEST(Updater, InstalledLocationComesFromTheExecutable) {
    EXPECT_EQ(*installed_location("/opt/Orvane/orvane"), "/opt/Orvane");
    // Only the program's own folder is ever the app, whatever it is called.
    EXPECT_EQ(*installed_location("/home/m/Contents/MacOS/orvane"), "/home/m/Contents/MacOS");
    // None of these names a file inside a folder: the first is empty, the second has no folder,
    // the third ends in a slash with no program name after it.
    for (std::string_view bad : {"", "orvane", "/opt/Orvane/"}) {
        auto location = installed_location(bad);
        ASSERT_FALSE(location) << bad;
        EXPECT_EQ(location.error().message, "Failed to determine updater package extract path.");
    }
}

}  // namespace
}  // namespace orvane::updates
