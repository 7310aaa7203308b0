// Key and signature files as Debian's minisign 0.11 wrote them (key pairs A
// and B made with `minisign -G -W`, the data signed with `minisign -S`,
// prehashed and with -l), read and checked by the updater's own code.
#include <gtest/gtest.h>

#include <functional>

#include "bytes.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"

namespace orvane::updates::minisign {
namespace {

using testing::bytes;

// The signatures below cover exactly these bytes, final line feed included. Changing one makes
// them all stop matching, and new ones need the secret keys.
constexpr std::string_view DATA = "Orvane 1.4.0 archive\n";

constexpr std::string_view PUB_A =
    "untrusted comment: minisign public key 5CBAA883927E96A\n"
    "RWRq6Sc5iKrLBQjExYGx9aaKyx9SeDNyg9cGBFu8we77uY7FdZlyNBoi\n";

// Prehashed ("ED"), trusted comment with a version field.
constexpr std::string_view SIG_HASHED =
    "untrusted comment: signature from minisign secret key\n"
    "RURq6Sc5iKrLBaVMpJDMF+Y15wL0VGb9ODrBq3z9Ilk7g77kX+wZyUUNOpeqa7VesJn1SbmJ8syt/"
    "5oLD2TqtYIMcicXoWjJ5g4=\n"
    "trusted comment: timestamp:1700000000\tfile:app.tar.gz\thashed\tversion:1.4.0\n"
    "0CgSIqEJMx1/bvrc8nxGTHnZdQYraJBiQyfmAyx6ozJnqBy0crn+2S///jlTKPz5pjB+EfSQxCGipCDwtmH+CA==\n";

// Legacy ("Ed"), no version field.
constexpr std::string_view SIG_LEGACY =
    "untrusted comment: signature from minisign secret key\n"
    "RWRq6Sc5iKrLBbiNutHXpF5zURNlqDLfxO2UcoGZs4TBj7A1ZgKUpnuz2hDFV6RtS9K+AZ6pgrn7doMdlZ6GNxwk5E0"
    "51hxrhQw=\n"
    "trusted comment: timestamp:1700000000\tfile:app.tar.gz\n"
    "yKJ3YOpwA5vF6qFmWLSsorWmSjeICk4/otb2q36DpdAkIL54N43x98e/6gFK+RanIze0a3B3BUnnJs4+C2UjDw==\n";

// Made with key B.
constexpr std::string_view SIG_OTHER_KEY =
    "untrusted comment: signature from minisign secret key\n"
    "RURiI1pzmY2kCizrH3ikGLIPi+7DyqjLbwnxBlvWDCqpr/tWZhWh0TSi22KttPTk7hkaeYg7908RQMfosIDQHAZsMXT+"
    "O0m6AQA=\n"
    "trusted comment: x\n"
    "zW0Fu3xx18KqrFYsXXO/ItWaoCPMcemtZUYpblx8IJ1G/odufEdJ8Dnqsx3qQKhmcVd4PemFhVy5rK1UvzTLAg==\n";

// The shell's road: both files as base64 text.
Result<void> check(std::string_view signature, std::string_view data = DATA,
                   std::optional<std::string_view> version = std::nullopt) {
    // The files already hold base64 lines and are encoded once more as a whole, so verify_archive
    // undoes the outer layer before it reads lines. With no version given, a signature passes
    // whether or not it names one.
    return verify_archive(base64_encode(PUB_A), base64_encode(signature), bytes(data), version);
}

// Gives a success a text of its own, so comparing it with an expected message fails readably
// instead of reading error() from a result that has none.
std::string error_of(const Result<void>& result) {
    return result ? std::string("(no error)") : result.error().message;
}

// The signature file with one byte of a record line changed: the base64
// character that starts the byte's group is replaced, which keeps the line
// valid base64 of the same length and changes that byte.
std::string with_record_byte_changed(std::string_view file, int line, std::size_t byte) {
    // `line` counts from 0: in a signature file, 1 is the signature record and 3 the global
    // signature. The file must have that line.
    std::string out(file);
    std::size_t start = 0;
    for (int i = 0; i < line; ++i) {
        start = out.find('\n', start) + 1;
    }
    // Three bytes take four characters, and the integer division lands on the start of the group:
    // byte 30 gives character 40, byte 10 gives 3 * 4 = 12, the group of bytes 9 to 11.
    char& c = out[start + byte / 3 * 4];
    // Picks B when the character is already A, so the record is changed whatever it held.
    c = c == 'A' ? 'B' : 'A';
    return out;
}

TEST(Minisign, ReadsMinisignFiles) {
    auto key = parse_public_key(PUB_A);
    ASSERT_TRUE(key) << key.error().message;
    // minisign prints the id without leading zeros.
    EXPECT_EQ(key_id_hex(key->key_id), "05CBAA883927E96A");

    auto hashed = parse_signature(SIG_HASHED);
    ASSERT_TRUE(hashed) << hashed.error().message;
    EXPECT_EQ(hashed->algorithm, Algorithm::Prehashed);
    // Verification compares these two ids to tell a wrong key from a bad signature, so both files
    // must yield the same bytes for one key pair.
    EXPECT_EQ(hashed->key_id, key->key_id);
    // The text after the "trusted comment: " label, with its tabs kept: they separate the fields
    // that check_signed_version searches.
    EXPECT_EQ(hashed->trusted_comment,
              "timestamp:1700000000\tfile:app.tar.gz\thashed\tversion:1.4.0");

    auto legacy = parse_signature(SIG_LEGACY);
    ASSERT_TRUE(legacy) << legacy.error().message;
    EXPECT_EQ(legacy->algorithm, Algorithm::Legacy);

    // Files written on Windows, or without a final line feed, read the same.
    std::string crlf;
    for (char c : std::string(SIG_HASHED)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_TRUE(parse_signature(crlf));
    // Drops just the last character, which is the final line feed.
    EXPECT_TRUE(parse_public_key(PUB_A.substr(0, PUB_A.size() - 1)));
}

TEST(Minisign, VerifiesBothAlgorithms) {
    EXPECT_TRUE(check(SIG_HASHED)) << error_of(check(SIG_HASHED));
    EXPECT_TRUE(check(SIG_LEGACY)) << error_of(check(SIG_LEGACY));
}

TEST(Minisign, AnyChangeFailsVerification) {
    std::string comment_changed(SIG_HASHED);
    // The data and its signature stay good here. The refusal comes from the global signature,
    // which covers the signature together with the trusted comment.
    comment_changed.replace(comment_changed.find("version:1.4.0"), 13, "version:1.4.1");
    std::string hashed_as_legacy(SIG_HASHED);
    // The + 1 steps over the line feed to the start of the record. The tag decides whether the
    // signature is checked against the data or against its hash, so a prehashed signature
    // relabelled as legacy no longer fits.
    hashed_as_legacy.replace(hashed_as_legacy.find("\nRUR") + 1, 3, "RWR");  // "ED" -> "Ed"

    struct Case {
        const char* what;
        std::string signature;
        std::string_view data;
    };
    // Byte 30 of the signature record lies past the two tag bytes and the eight id bytes, inside
    // the signature itself. A change within the id would give the different-key error instead of
    // the one expected here.
    const Case cases[] = {
        {"a byte of the file (prehashed)", std::string(SIG_HASHED), "Orvane 1.4.0 archivE\n"},
        {"a byte of the file (legacy)", std::string(SIG_LEGACY), "Orvane 1.4.0 archivE\n"},
        {"the signature", with_record_byte_changed(SIG_HASHED, 1, 30), DATA},
        {"the trusted comment", comment_changed, DATA},
        {"the global signature", with_record_byte_changed(SIG_HASHED, 3, 10), DATA},
        {"the global signature (legacy)", with_record_byte_changed(SIG_LEGACY, 3, 40), DATA},
        {"the algorithm tag", hashed_as_legacy, DATA},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(check(c.signature, c.data)), "The signature verification failed")
            << c.what;
    }
}

TEST(Minisign, AnotherKeyIsRefusedByItsId) {
    // A signature by key B would fail the verification with key A in any case; this message shows
    // that the ids are compared first.
    EXPECT_EQ(error_of(check(SIG_OTHER_KEY)),
              "The signature was created with a different key than the one provided");
}

TEST(Minisign, RejectsWhatIsNotASignature) {
    const std::string not_utf8 = "untrusted comment: \xff\xfe\n";
    std::string bad_tag(SIG_HASHED);
    bad_tag.replace(bad_tag.find("\nRUR") + 1, 3, "RVh");  // "EX"
    std::string short_record(SIG_HASHED);
    // Removes one whole group of four characters, three bytes, so the line is still valid base64
    // and only the length of the record is wrong.
    short_record.erase(short_record.find("\nRUR") + 1, 4);

    struct Case {
        const char* what;
        std::string base64;
        std::string error;
    };
    // Offset 12 is the first "!" after twelve good characters; the unpadded row has 13, not a
    // multiple of four. Dropping two characters turns "untrusted" into "trusted" on the first
    // line. The search for "trusted comment: t" skips the first line, whose comment goes on with
    // an s, and removing 8 characters leaves "comment: " on the third. The 40000 A's are valid
    // base64, so only their length can be refused.
    const Case cases[] = {
        {"not base64", "dW50cnVzdGVk!!",
         "the signature is not valid base64: invalid character at offset 12"},
        {"unpadded base64", "dW50cnVzdGVk4",
         "the signature is not valid base64: invalid length or padding"},
        {"not UTF-8", base64_encode(not_utf8),
         "the signature is not UTF-8 text: it must be the contents of the signature file, as a "
         "string"},
        {"too short", base64_encode("untrusted comment: x\n"),
         "invalid minisign data: a line is missing"},
        {"no untrusted comment", base64_encode(std::string(SIG_HASHED).substr(2)),
         "invalid minisign data: the first line must be an untrusted comment"},
        {"no trusted comment",
         base64_encode(std::string(SIG_HASHED)
                           .replace(std::string(SIG_HASHED).find("trusted comment: t"), 8, "")),
         "invalid minisign data: the third line must be a trusted comment"},
        {"record too short", base64_encode(short_record), "Invalid encoding in minisign data"},
        {"unknown algorithm", base64_encode(bad_tag), "unsupported minisign signature algorithm"},
        {"text after the file", base64_encode(std::string(SIG_HASHED) + "more\n"),
         "invalid minisign data: unexpected text after the last line"},
        {"far too long", std::string(40000, 'A'), "the signature is too long"},
    };
    for (const auto& c : cases) {
        auto parsed = decode_signature(c.base64);
        ASSERT_FALSE(parsed) << c.what;
        EXPECT_EQ(parsed.error().message, c.error) << c.what;
        // Encoding and layout errors carry the same kind as a failed verification, so callers can
        // treat them alike.
        EXPECT_EQ(parsed.error().kind, ErrorKind::Signature) << c.what;
    }
}

TEST(Minisign, RejectsWhatIsNotAPublicKey) {
    struct Case {
        std::string base64;
        std::string error;
    };
    // The bytes C0 80 are an overlong form, which UTF-8 forbids. The second key lacks its last
    // four characters, three bytes of the record. "%%%" also has a bad length, but the invalid
    // character is reported first.
    const Case cases[] = {
        {base64_encode("\xc0\x80"),
         "the public key is not UTF-8 text: it must be the contents of the public key file, as a "
         "string"},
        {base64_encode(
             "untrusted comment: k\nRWRq6Sc5iKrLBQjExYGx9aaKyx9SeDNyg9cGBFu8we77uY7FdZly\n"),
         "Invalid encoding in minisign data"},
        // A signature file is not a key file.
        {base64_encode(SIG_HASHED), "invalid minisign data: unexpected text after the last line"},
        {"%%%", "the public key is not valid base64: invalid character at offset 0"},
    };
    for (const auto& c : cases) {
        auto parsed = decode_public_key(c.base64);
        ASSERT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.error().message, c.error);
    }
    // The key is checked before the signature: a broken key with a good
    // signature reports the key.
    EXPECT_EQ(error_of(verify_archive("%%%", base64_encode(SIG_HASHED), bytes(DATA), "1.4.0")),
              "the public key is not valid base64: invalid character at offset 0");
}

TEST(Minisign, SignedVersionMustMatchTheFeed) {
    struct Case {
        std::string_view comment;
        std::string_view announced;
        bool accepted;
    };
    // Fields are separated by tabs and must begin with "version:", so "xversion:1.4.1" counts as
    // no field and passes. A leading v on either side makes no difference when both texts parse as
    // versions.
    const Case cases[] = {
        {"version:1.4.0", "1.4.0", true},
        {"timestamp:1\tversion:v1.4.0\tfile:a", "1.4.0", true},
        {"version:1.4.0", "v1.4.0", true},
        {"version:1.4.0", "1.4.1", false},
        {"version:1.4.0+7", "1.4.0", false},              // build metadata counts
        {"version:1.4.0\tversion:9.9.9", "1.4.0", true},  // the first field decides
        {"version:nightly", "nightly", true},             // unparsed texts compare as text
        {"version:nightly", "1.4.0", false},
        {"timestamp:1\tfile:a\thashed", "7.7.7", true},  // no version field: any version
        {"xversion:1.4.1", "1.4.0", true},
    };
    for (const auto& c : cases) {
        // Called without a mode, the check lets a comment without a version field through.
        EXPECT_EQ(bool(check_signed_version(c.comment, c.announced)), c.accepted)
            << c.comment << " / " << c.announced;
        // A build that requires the field refuses only what has none.
        const bool named = c.comment.starts_with("version:") ||
                           c.comment.find("\tversion:") != std::string_view::npos;
        // With the field required, "timestamp:1\tfile:a\thashed" turns from accepted to refused,
        // since true && false is false. Rows that name a version keep their result.
        EXPECT_EQ(bool(check_signed_version(c.comment, c.announced, SignedVersion::Required)),
                  c.accepted && named)
            << c.comment << " / " << c.announced << " (required)";
    }
    EXPECT_EQ(
        error_of(check_signed_version("timestamp:1\tfile:a", "9.9.9", SignedVersion::Required)),
        "the update's signature does not name its version, and this build installs only "
        "releases signed with their version (announced: 9.9.9)");
    // The signed version comes first in the message and the announced one second; swapped
    // arguments would show up here.
    EXPECT_EQ(error_of(check_signed_version("version:1.4.0", "1.4.1")),
              "The update was signed for version 1.4.0 but the update endpoint announced version "
              "1.4.1. The endpoint response may have been tampered with to force installing a "
              "different release.");
    // Through the whole check, with the version minisign signed.
    EXPECT_TRUE(check(SIG_HASHED, DATA, "1.4.0"));
    // The same file and data pass on the line above, so the announced version alone causes this
    // refusal.
    EXPECT_FALSE(check(SIG_HASHED, DATA, "1.4.1"));
}

}  // namespace
}  // namespace orvane::updates::minisign
