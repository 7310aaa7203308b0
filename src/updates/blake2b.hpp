#pragma once
// BLAKE2b with a 64-byte digest and no key (RFC 7693), the hash minisign
// signs in place of a large file.

#include <array>
#include <cstdint>
#include <span>

namespace orvane::updates {

// Reads the data where it lies: only the last block is copied. The
// signature library's general BLAKE2b copies every block through a buffer
// of its own first: every byte of an update archive of tens of megabytes
// would be moved once more before it is hashed.
std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data);

}  // namespace orvane::updates
