// minisign public keys and signatures: the only proof that an update
// archive comes from whoever holds the release key. Records have fixed
// sizes, every text has a size cap, and a signature made with another key is
// refused on its key id before any signature is checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace orvane::updates::minisign {

inline constexpr std::size_t KEY_ID_BYTES = 8;
inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;
// "Ed" + key id + Ed25519 public key.
inline constexpr std::size_t KEY_RECORD_BYTES = 2 + KEY_ID_BYTES + PUBLIC_KEY_BYTES;
// Tag + key id + Ed25519 signature.
inline constexpr std::size_t SIGNATURE_RECORD_BYTES = 2 + KEY_ID_BYTES + SIGNATURE_BYTES;
// A key or signature file is a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t MAX_FILE_TEXT = 16 * 1024;

inline constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
inline constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

using KeyId = std::array<std::uint8_t, KEY_ID_BYTES>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, PUBLIC_KEY_BYTES> key{};
};

enum class Algorithm {
    Prehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the file
    Legacy,     // "Ed": Ed25519 over the file itself
};

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, SIGNATURE_BYTES> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, SIGNATURE_BYTES> global_signature{};
};

// The key id as minisign prints it in comment lines: the 8 bytes read as a
// little-endian number, upper-case hex.
std::string key_id_hex(const KeyId& id);

// The text of a public key file: an untrusted comment line, then the base64
// key record.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a signature file: untrusted comment, signature record, trusted
// comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// The build setting and the feed's "signature" member carry whole files as
// standard base64: decode, require UTF-8, then parse.
Result<PublicKey> decode_public_key(std::string_view base64_text);
Result<Signature> decode_signature(std::string_view base64_text);

// What a prehashed signature signs in place of the data: its BLAKE2b-512
// digest, by the cryptography library (ensure_sodium first).
std::array<std::uint8_t, 64> prehash(std::span<const std::uint8_t> data);

// Checks the key id, then the signature over the data, then the global
// signature over the signature and the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data);

// Whether a signature must name the version it was made for: a signature
// without one can be announced as any version, an old release among them.
enum class SignedVersion { Optional, Required };

// A "version:" field of the trusted comment binds the signature to one
// release: the first such field must name the version the feed announced.
// Without one, any version passes unless the field is required.
Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version,
                                  SignedVersion rule = SignedVersion::Optional);

// Standard base64 (RFC 4648 alphabet, padded), as the settings use it.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view text);

// Initialises the cryptography library once per process; every use of it
// (here and in the release tool) goes through this first.
Result<void> ensure_sodium();

}  // namespace orvane::updates::minisign
