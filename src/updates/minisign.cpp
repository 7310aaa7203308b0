/*
 * Decodes minisign keys and signatures, checks them against data, and compares the version named
 * in a trusted comment with an announced one. The decode functions remove an outer base64 layer
 * and pass the text to the parse functions, which cut it into lines and decode the fixed-size
 * records within. The resulting PublicKey and Signature own their bytes and feed verify, which
 * checks the data and then the trusted comment. What check_signed_version concludes from a comment
 * carries weight only once verify has accepted the signature holding it. The one state shared
 * between calls is the library initialisation in ensure_sodium.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "semver/semver.hpp"
#include "text/lines.hpp"
#include "text/utf8.hpp"
#include "updates/manifest.hpp"

namespace orvane::updates::minisign {
namespace {

// fixed by the product
constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Decodes standard padded base64 into at most max_bytes bytes. The texts are
// the decoder's own: where the input stops being base64, or that its length
// or padding is wrong.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, std::string_view what,
                                                std::size_t max_bytes) {
    // Bounds the work before anything is allocated. For 16384 bytes the cap is 5462 groups of
    // four, 21848 characters. That many could decode to 16386 bytes, so the size of the output
    // buffer remains the exact limit.
    if (text.size() > (max_bytes + 2) / 3 * 4) {
        return fail(ErrorKind::Signature, std::string(what) + " is too long");
    }
    std::size_t body = text.size();
    // Only the trailing run of '=' is set aside. One further in, as in "ab=c", stays in the body
    // and is reported as an invalid character at offset 2.
    while (body > 0 && text[body - 1] == '=') {
        --body;
    }
    for (std::size_t i = 0; i < body; ++i) {
        if (!is_base64_char(text[i])) {
            return fail(ErrorKind::Signature, std::string(what) +
                                                  " is not valid base64: invalid character at "
                                                  "offset " +
                                                  std::to_string(i));
        }
    }
    std::vector<std::uint8_t> out(max_bytes);
    std::size_t length = 0;
    // The null end pointer makes the decoder fail unless it consumes the whole text, and it also
    // fails when the result would not fit in out. Empty input passes and yields an empty vector.
    if (text.size() % 4 != 0 || text.size() - body > 2 ||
        sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return fail(ErrorKind::Signature,
                    std::string(what) + " is not valid base64: invalid length or padding");
    }
    out.resize(length);
    return out;
}

// A fixed-size record: base64 that decodes to exactly N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> record(std::string_view line) {
    // The length is settled before decoding: 56 characters for the 42-byte key record, 100 for the
    // 74-byte signature record and 88 for the 64-byte global signature.
    if (line.size() != (N + 2) / 3 * 4) {
        return std::nullopt;
    }
    std::array<std::uint8_t, N> out{};
    std::size_t length = 0;
    // A line of the right length can still hold too few bytes: 56 characters ending in one '='
    // decode to 41, which the comparison with N catches. Too many bytes overflow the buffer and
    // make the decoder fail.
    if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != N) {
        return std::nullopt;
    }
    return out;
}

// The lines of a key or signature file. A final line feed is optional, a
// carriage return before a line feed is dropped, and nothing but empty lines
// may follow the expected ones.
Result<std::vector<std::string_view>> lines(std::string_view text, std::size_t expected) {
    if (text.size() > MAX_FILE_TEXT) {
        return fail(ErrorKind::Signature, "the minisign data is too long");
    }
    // The lines are views into the caller's text, which must outlive them.
    auto out = text::lines(text);
    if (out.size() > expected &&
        std::any_of(out.begin() + static_cast<std::ptrdiff_t>(expected), out.end(),
                    [](std::string_view line) { return !line.empty(); })) {
        return fail(ErrorKind::Signature,
                    "invalid minisign data: unexpected text after the last line");
    }
    // Drops the empty lines allowed at the end, so that callers can index exactly the expected
    // number. A short input keeps its size here and is refused next.
    out.resize(std::min(out.size(), expected));
    if (out.size() < expected) {
        return fail(ErrorKind::Signature, "invalid minisign data: a line is missing");
    }
    return out;
}

// Views the two algorithm bytes at the start of a record without copying, so the record must stay
// alive while the result is used.
std::string_view tag(const std::uint8_t* bytes) {
    return {reinterpret_cast<const char*>(bytes), 2};
}

}  // namespace

// Walks the bytes from last to first, because the id is stored with its lowest byte first: 01 02 …
// 08 prints as 0807060504030201. Two digits per byte keep leading zeros, so the result always has
// 16 characters.
std::string key_id_hex(const KeyId& id) {
    std::string out;
    char digits[3];
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        out += digits;
    }
    return out;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
    auto parts = lines(file_text, 2);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    if (!(*parts)[0].starts_with(UNTRUSTED_PREFIX)) {
        return fail(ErrorKind::Signature,
                    "invalid minisign data: the first line must be an untrusted comment");
    }
    auto bytes = record<KEY_RECORD_BYTES>((*parts)[1]);
    if (!bytes) {
        return fail(ErrorKind::Signature, std::string(INVALID_ENCODING));
    }
    // A key has this one tag whichever algorithm its signatures use; the choice between prehashed
    // and legacy is read from the signature record.
    if (tag(bytes->data()) != "Ed") {
        return fail(ErrorKind::Signature, "unsupported minisign key algorithm");
    }
    PublicKey key;
    // Bytes 0 and 1 are the tag, 2 to 9 the key id and 10 to 41 the key.
    std::copy_n(bytes->begin() + 2, KEY_ID_BYTES, key.key_id.begin());
    std::copy_n(bytes->begin() + 2 + KEY_ID_BYTES, PUBLIC_KEY_BYTES, key.key.begin());
    return key;
}

// Checks form only: a Signature returned from here has not been verified against any key, and its
// trusted comment is still just text.
Result<Signature> parse_signature(std::string_view file_text) {
    auto parts = lines(file_text, 4);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    const auto& l = *parts;
    if (!l[0].starts_with(UNTRUSTED_PREFIX)) {
        return fail(ErrorKind::Signature,
                    "invalid minisign data: the first line must be an untrusted comment");
    }
    if (!l[2].starts_with(TRUSTED_PREFIX)) {
        return fail(ErrorKind::Signature,
                    "invalid minisign data: the third line must be a trusted comment");
    }
    auto sig = record<SIGNATURE_RECORD_BYTES>(l[1]);
    auto global = record<SIGNATURE_BYTES>(l[3]);
    if (!sig || !global) {
        return fail(ErrorKind::Signature, std::string(INVALID_ENCODING));
    }
    Signature out;
    // The tags differ only in the case of the second letter, and that decides whether verify
    // hashes the data first.
    if (tag(sig->data()) == "ED") {
        out.algorithm = Algorithm::Prehashed;
    } else if (tag(sig->data()) == "Ed") {
        out.algorithm = Algorithm::Legacy;
    } else {
        return fail(ErrorKind::Signature, "unsupported minisign signature algorithm");
    }
    std::copy_n(sig->begin() + 2, KEY_ID_BYTES, out.key_id.begin());
    std::copy_n(sig->begin() + 2 + KEY_ID_BYTES, SIGNATURE_BYTES, out.signature.begin());
    // The prefix is cut off because the global signature covers the comment without it. Keeping it
    // would make the last check in verify fail.
    out.trusted_comment = std::string(l[2].substr(TRUSTED_PREFIX.size()));
    out.global_signature = *global;
    return out;
}

namespace {

// The build setting and the feed carry a key or signature file as base64 of
// its text; `what` names it in the errors ("public key", "signature").
Result<std::string> decode_file_text(std::string_view base64_text, std::string_view what) {
    const std::string name(what);
    auto bytes = base64_decode(base64_text, "the " + name, MAX_FILE_TEXT);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Catches a setting that holds something other than the whole text, such as the bare key
    // record, whose raw bytes are seldom valid UTF-8.
    if (!utf8::valid(text)) {
        return fail(ErrorKind::Signature,
                    "the " + name + " is not UTF-8 text: it must be the contents of the " + name +
                        " file, as a string");
    }
    return text;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view base64_text) {
    auto text = decode_file_text(base64_text, "public key");
    if (!text) {
        return std::unexpected(text.error());
    }
    // The parser's line views point into text, which lives until this call returns; the key it
    // gives back holds copies.
    return parse_public_key(*text);
}

Result<Signature> decode_signature(std::string_view base64_text) {
    auto text = decode_file_text(base64_text, "signature");
    if (!text) {
        return std::unexpected(text.error());
    }
    return parse_signature(*text);
}

// An unkeyed hash, with the 64-byte output size selecting the 512-bit digest. Signer and verifier
// must agree on both, or no prehashed signature matches.
std::array<std::uint8_t, 64> prehash(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    return digest;
}

// Succeeds only if every step does. A failed data signature and a failed global signature give the
// same message, so the error does not tell which one it was.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data) {
    // Both refusals are fixed by the product.
    if (key.key_id != signature.key_id) {
        return fail(ErrorKind::Signature,
                    "The signature was created with a different key than the one provided");
    }
    // Comes before the hashing and the signature checks, which need the initialised library. A key
    // id mismatch is reported without it.
    if (auto ready = ensure_sodium(); !ready) {
        return ready;
    }
    const auto failed = [] {
        return fail(ErrorKind::Signature, "The signature verification failed");
    };
    if (signature.algorithm == Algorithm::Prehashed) {
        const auto digest = prehash(data);
        if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                        key.key.data()) != 0) {
            return failed();
        }
    } else if (crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                           key.key.data()) != 0) {
        return failed();
    }
    // Rebuilds the message the global signature was made over: the 64 signature bytes followed
    // directly by the comment text. This ties the comment to this signature, so neither can be
    // exchanged for that of another release.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return failed();
    }
    return {};
}

Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version, SignedVersion rule) {
    std::optional<std::string_view> signed_version;
    std::size_t start = 0;
    // Splits the comment at tabs. In "timestamp:1\tversion:1.4.0" the first tab is at 11, so the
    // second field starts at 12. The bound includes the size itself because a comment ending in a
    // tab leaves start there, where substr gives an empty field.
    while (start <= trusted_comment.size()) {
        std::size_t tab = trusted_comment.find('\t', start);
        std::string_view field = trusted_comment.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.starts_with("version:")) {
            // Skips the eight characters of "version:". An empty value still counts as a named
            // version and is compared below, not treated as absent.
            signed_version = field.substr(8);
            break;
        }
        if (tab == std::string_view::npos) {
            break;
        }
        start = tab + 1;
    }
    if (!signed_version) {
        if (rule == SignedVersion::Required) {
            return fail(ErrorKind::Signature,
                        "the update's signature does not name its version, and this build "
                        "installs only releases signed with their version (announced: " +
                            std::string(announced_version) + ")");
        }
        return {};
    }
    std::string_view a = strip_v(*signed_version);
    std::string_view b = strip_v(announced_version);
    auto pa = semver::parse(a);
    auto pb = semver::parse(b);
    // Versions are compared as parsed values when both sides parse; otherwise the texts must match
    // exactly. Leading v's are already gone, so a signed "v1.4.0" matches an announced "1.4.0".
    // The error below quotes both as they were given.
    bool same = (pa && pb) ? *pa == *pb : a == b;
    if (!same) {
        // fixed by the product
        return fail(ErrorKind::Signature,
                    "The update was signed for version " + std::string(*signed_version) +
                        " but the update endpoint announced version " +
                        std::string(announced_version) +
                        ". The endpoint response may have been tampered with to force installing "
                        "a different release.");
    }
    return {};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // The length macro counts a terminating NUL, which the encoder writes: 42 bytes need 57
    // characters here, and 56 remain after the resize. Empty input ends as an empty string.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string base64_encode(std::string_view text) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Concurrent first callers wait in call_once until the one initialisation has finished, so status
// is set before any of them reads it. A failure is remembered and not retried: later calls return
// the same error.
Result<void> ensure_sodium() {
    static int status = -1;
    static std::once_flag once;
    std::call_once(once, [] { status = sodium_init(); });
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure.
    if (status < 0) {
        return fail(ErrorKind::Signature, "the cryptography library could not be initialised");
    }
    return {};
}

}  // namespace orvane::updates::minisign
