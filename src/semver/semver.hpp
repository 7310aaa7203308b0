// Semantic versions (SemVer 2.0.0): the running version and the versions a
// release feed announces.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace orvane::semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after '-'
    std::vector<std::string> build;  // dot-separated identifiers after '+'

    // major.minor.patch, then "-pre" and "+build" when present.
    std::string text() const;

    // Precedence as SemVer orders it (a release sorts after its pre-releases),
    // then build metadata as the last tie-breaker: none is the lowest, and
    // identifiers compare as pre-release identifiers do. Two versions are
    // equal only when they agree in every part.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;
};

// Strict SemVer 2.0.0: no leading zeros in numbers or numeric pre-release
// identifiers, no empty identifiers, nothing around the version.
Result<Version> parse(std::string_view text);

}  // namespace orvane::semver
