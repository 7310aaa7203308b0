// The updater's own BLAKE2b-512 against RFC 7693's example and against the
// signature library's general BLAKE2b, on every length where the block
// handling changes.
#include "updates/blake2b.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

namespace orvane::updates {
namespace {

// Two lower-case digits a byte, high half first, so 0x0a gives 0a. Comparing text makes a failure
// print readable digests.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (auto byte : bytes) {
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 15];
    }
    return out;
}

TEST(Blake2b, GivesTheRfcExample) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(hex(blake2b_512(abc)),
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// BLAKE2b works on blocks of 128 bytes and treats the last one differently, so a full last block
// must not be taken for a middle one. That is why 127, 128 and 129 are tried, and the same around
// 256.
TEST(Blake2b, AgreesWithTheSignatureLibraryAtEveryBlockBoundary) {
    // Returns 1 when the library was already set up, which is no failure; only a negative value
    // is.
    ASSERT_GE(sodium_init(), 0);
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint8_t> data((1 << 20) + 129);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (std::size_t length :
         {0, 1, 127, 128, 129, 255, 256, 257, 1000, 1 << 20, (1 << 20) + 129}) {
        const std::span<const std::uint8_t> part(data.data(), length);
        std::array<std::uint8_t, 64> expected{};
        // No key and a 64-byte result, to match blake2b_512. The length of the result goes into
        // the hash, so a shorter one would not be a prefix of this.
        crypto_generichash(expected.data(), expected.size(), part.data(), part.size(), nullptr, 0);
        EXPECT_EQ(hex(blake2b_512(part)), hex(expected)) << length << " bytes";
    }
}

}  // namespace
}  // namespace orvane::updates
