/*
 * Tests parsing, printing and ordering of versions. v() turns text into a Version for the other
 * tests, while the rejection test calls parse() itself because it expects errors. Build metadata
 * counts in both order and equality here, although SemVer's own precedence ignores it.
 */
#include "semver/semver.hpp"

#include <gtest/gtest.h>

namespace orvane::semver {
namespace {

Version v(std::string_view text) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
    // After a failed parse the test is already marked as failed, and the default Version lets it
    // run on.
    return parsed.value_or(Version{});
}

TEST(Semver, ParsesAndPrintsEveryPart) {
    for (std::string_view text : {"0.1.11", "1.4.0", "0.2.0-beta.1", "1.0.0-rc.1+build.5",
                                  "1.0.0+001", "10.20.30-alpha-1.0.x-y"}) {
        // "1.0.0+001" must keep its zeros, so build metadata cannot be stored as a number.
        EXPECT_EQ(v(text).text(), text);
    }
}

TEST(Semver, RejectsWhatIsNotAStrictVersion) {
    for (std::string_view text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-",
          "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.-3", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(Semver, OrdersReleasesAgainstTheRunningVersion) {
    const Version running = v("0.1.11");
    for (std::string_view newer : {"0.1.12", "0.2.0-beta.1", "0.1.11+2", "1.0.0"}) {
        EXPECT_GT(v(newer), running) << newer;
    }
    for (std::string_view not_newer : {"0.1.11", "0.1.10", "0.1.11-rc.1", "0.0.99"}) {
        EXPECT_LE(v(not_newer), running) << not_newer;
    }
}

TEST(Semver, PreReleaseAndBuildOrder) {
    // The chain SemVer itself gives as an example, then build metadata as the
    // last tie-breaker.
    const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.0+1",      "1.0.0+2",       "1.0.0+10",         "1.0.0+a"};
    // Numeric parts compare as numbers, so beta.2 comes before beta.11, and they rank below words,
    // so +10 comes before +a.
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        EXPECT_LT(v(chain[i - 1]), v(chain[i])) << chain[i - 1] << " < " << chain[i];
    }
    EXPECT_NE(v("1.0.0+01"), v("1.0.0+1"));
    EXPECT_EQ(v("1.0.0+01"), v("1.0.0+01"));
}

}  // namespace
}  // namespace orvane::semver
