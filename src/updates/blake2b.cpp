#include "updates/blake2b.hpp"

#include <bit>
#include <cstring>

namespace orvane::updates {
namespace {

constexpr std::size_t BLOCK = 128;

constexpr std::array<std::uint64_t, 8> IV = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// The message schedule, one row per round: rounds 10 and 11 repeat rows 0
// and 1. Written out in full, the rounds walk the table row by row, with no
// round mod 10 in the hash's innermost loop.
constexpr std::uint8_t SIGMA[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

std::uint64_t load_le(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = std::byteswap(value);
    }
    return value;
}

inline void mix(std::uint64_t* v, int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 63);
}

// `counted` is the number of bytes hashed up to the end of this block.
void compress(std::array<std::uint64_t, 8>& h, const std::uint8_t* block, std::uint64_t counted,
              bool last) {
    std::uint64_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load_le(block + 8 * i);
    }
    std::uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h[i];
        v[i + 8] = IV[i];
    }
    v[12] ^= counted;  // the high word of the counter stays zero below 2^64 bytes
    if (last) {
        v[14] = ~v[14];
    }
    for (const auto& s : SIGMA) {
        mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) {
        h[i] ^= v[i] ^ v[i + 8];
    }
}

}  // namespace

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
    std::array<std::uint64_t, 8> h = IV;
    h[0] ^= 0x01010000 ^ 64;  // parameter block: digest length 64, no key, fanout and depth 1

    // Every block but the last goes straight from the data; the last one,
    // full or not (an empty input has one empty block), is padded with zeros.
    std::uint64_t counted = 0;
    const std::uint8_t* next = data.data();
    std::size_t left = data.size();
    while (left > BLOCK) {
        counted += BLOCK;
        compress(h, next, counted, false);
        next += BLOCK;
        left -= BLOCK;
    }
    std::uint8_t last[BLOCK] = {};
    if (left > 0) {
        std::memcpy(last, next, left);
    }
    compress(h, last, counted + left, true);

    std::array<std::uint8_t, 64> digest{};
    for (int i = 0; i < 8; ++i) {
        std::uint64_t word = h[i];
        if constexpr (std::endian::native == std::endian::big) {
            word = std::byteswap(word);
        }
        std::memcpy(digest.data() + 8 * i, &word, sizeof word);
    }
    return digest;
}

}  // namespace orvane::updates
