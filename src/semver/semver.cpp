/*
 * Reads semantic versions, writes them back as text and puts them in a total order. The parser
 * cuts the text from the back, build metadata first, then pre-release, then the three numbers, and
 * returns the first error it meets as an Invalid result. Comparison goes through the same fields
 * from the front. Build metadata counts as the last tie-breaker, unlike in SemVer precedence, so
 * that just versions with identical parts compare equal.
 */
#include "semver/semver.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace orvane::semver {
namespace {

// Empty text is not a number; number relies on this to refuse a missing part, as in "1..2".
bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

Result<std::uint64_t> number(std::string_view s, std::string_view what) {
    if (!is_digits(s)) {
        return fail(ErrorKind::Invalid, "invalid " + std::string(what) + " version number");
    }
    // A lone "0" passes, "01" does not, so each value has one spelling.
    if (s.size() > 1 && s[0] == '0') {
        return fail(ErrorKind::Invalid,
                    "invalid leading zero in " + std::string(what) + " version number");
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // With nothing but digits left, overflow is what can still fail here: 18446744073709551615 is
    // the largest number accepted.
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return fail(ErrorKind::Invalid, std::string(what) + " version number is too large");
    }
    return value;
}

Result<std::vector<std::string>> identifiers(std::string_view s, bool numeric_without_zeros,
                                             std::string_view what) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        // Without a further dot the count is npos, which takes the rest of the text. After a
        // trailing dot, start equals the size, which substr accepts; the part is then empty and
        // refused below.
        std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!is_identifier(part)) {
            return fail(ErrorKind::Invalid, "invalid " + std::string(what) + " identifier");
        }
        // Applies to pre-release parts made of digits alone: "01" is refused, "0a" passes. In
        // build metadata "01" is kept as written.
        if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0') {
            return fail(ErrorKind::Invalid,
                        "invalid leading zero in " + std::string(what) + " identifier");
        }
        out.emplace_back(part);
        if (dot == std::string_view::npos) {
            return out;
        }
        start = dot + 1;
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        // Parsed parts are not empty, so an empty result means that this is the first part.
        if (!out.empty()) {
            out += '.';
        }
        out += part;
    }
    return out;
}

// Identifiers compare numerically when both are numbers, a number sorts
// before text, text compares in ASCII order; a shorter list that is a
// prefix of the longer one sorts first.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_digits(a[i]);
        bool bn = is_digits(b[i]);
        if (an && bn) {
            // Numbers may carry leading zeros in build metadata: compare by
            // value, then by spelling so that only equal texts are equal.
            auto strip = [](std::string_view s) {
                std::size_t nz = s.find_first_not_of('0');
                return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
            };
            std::string_view av = strip(a[i]);
            std::string_view bv = strip(b[i]);
            // Without leading zeros the longer number is the larger, and equal lengths compare
            // digit by digit. So 9 sorts before 10 without any conversion that could overflow.
            if (auto c = av.size() <=> bv.size(); c != 0) {
                return c;
            }
            if (auto c = av <=> bv; c != 0) {
                return c;
            }
            // Same value, different spelling: "007" sorts before "7".
            if (auto c = a[i] <=> b[i]; c != 0) {
                return c;
            }
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i] <=> b[i]; c != 0) {
            return c;
        }
    }
    // All shared parts are equal, so "alpha" sorts before "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

// For a parsed version this gives back the text it was read from, since leading zeros in build
// metadata are kept.
std::string Version::text() const {
    std::string out =
        std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) {
        out += '-' + join(pre);
    }
    if (!build.empty()) {
        out += '+' + join(build);
    }
    return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    // A pre-release comes before its release, 1.0.0-rc.1 before 1.0.0. This needs its own test
    // because compare_identifiers would put the empty list first.
    if (a.pre.empty() != b.pre.empty()) {
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) {
        return c;
    }
    // Here the empty list does come first: 1.0.0 sorts before 1.0.0+1.
    return compare_identifiers(a.build, b.build);
}

Result<Version> parse(std::string_view text) {
    if (text.empty()) {
        return fail(ErrorKind::Invalid, "empty string, expected a semantic version");
    }
    Version v;
    std::string_view core = text;
    // The plus sign is looked for first because build metadata may contain hyphens: in "1.0.0+a-b"
    // the hyphen must not start a pre-release.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false, "build metadata");
        if (!build) {
            return std::unexpected(build.error());
        }
        v.build = std::move(*build);
        core = text.substr(0, plus);
    }
    // The first hyphen ends the numbers; later ones belong to the identifiers, as in "1.0.0-x-y".
    std::size_t dash = core.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(core.substr(dash + 1), true, "pre-release");
        if (!pre) {
            return std::unexpected(pre.error());
        }
        v.pre = std::move(*pre);
        core = core.substr(0, dash);
    }
    std::size_t d1 = core.find('.');
    std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) {
        return fail(ErrorKind::Invalid, "expected a version of the form major.minor.patch");
    }
    auto major = number(core.substr(0, d1), "major");
    auto minor = number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
    auto patch = number(core.substr(d2 + 1), "patch");
    // If several numbers are bad, the error of the leftmost one is returned.
    for (const auto* part : {&major, &minor, &patch}) {
        if (!*part) {
            return std::unexpected(part->error());
        }
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

}  // namespace orvane::semver
