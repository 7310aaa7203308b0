// Versions as a release feed writes them, and their order, which decides
// whether a release is an update. The input holds up to three versions, one
// a line.
#include <array>
#include <optional>

#include "fuzz.hpp"
#include "updates/manifest.hpp"

namespace {

using namespace orvane;
using semver::Version;

// Empty when the feed's parser refuses the text, so the checks below skip that line instead of
// failing on it.
std::optional<Version> read(std::string_view text) {
    auto version = updates::parse_version(text);
    if (!version) {
        return std::nullopt;
    }
    const auto again = semver::parse(version->text());
    fuzz::require(again && *again == *version, "a version reads back from its text");
    return *version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    std::array<std::optional<Version>, 3> versions;
    for (auto& version : versions) {
        const std::size_t end = input.find('\n');
        version = read(input.substr(0, end));
        // Without a newline, end + 1 would wrap to 0 and read the same line again. "1.0.0\n2.0.0"
        // gives two versions, then an empty text for the third.
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }

    for (const auto& a : versions) {
        // Each version also meets itself, so it must equal itself and not be newer than itself.
        for (const auto& b : versions) {
            if (!a || !b) {
                continue;
            }
            fuzz::require((*a == *b) == (a->text() == b->text()),
                          "versions are equal exactly when they print the same");
            // The checker takes `0 <=> ordering` for a bool against an int; it is
            // the ordering reversed.
            // cppcheck-suppress compareBoolExpressionWithInt
            fuzz::require((*a <=> *b) == (0 <=> (*b <=> *a)), "the order is antisymmetric");
            fuzz::require(!(updates::is_newer(*a, *b) && updates::is_newer(*b, *a)),
                          "of two versions at most one is newer");
        }
    }
    const auto& [a, b, c] = versions;
    // Checked only when the lines already come in ascending order; other arrangements are not
    // tried.
    if (a && b && c && *a <= *b && *b <= *c) {
        fuzz::require(*a <= *c, "the order is transitive");
    }
    return 0;
}
