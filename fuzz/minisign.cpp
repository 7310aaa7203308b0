// minisign key and signature files, as the build carries the key and the
// feed the signature: as text and as base64 of the text. The input is read
// as either file, and checked against one key pair's real signatures of one
// archive (Debian's minisign made them; the unit tests hold the same).
#include "updates/minisign.hpp"

#include "fuzz.hpp"
#include "text/utf8.hpp"

namespace {

using namespace orvane;
using namespace orvane::updates::minisign;

constexpr std::string_view DATA = "Orvane 1.4.0 archive\n";

constexpr std::string_view PUBLIC_KEY =
    "untrusted comment: minisign public key 5CBAA883927E96A\n"
    "RWRq6Sc5iKrLBQjExYGx9aaKyx9SeDNyg9cGBFu8we77uY7FdZlyNBoi\n";

constexpr std::string_view SIGNATURES[] = {
    // Prehashed, with a version field.
    "untrusted comment: signature from minisign secret key\n"
    "RURq6Sc5iKrLBaVMpJDMF+Y15wL0VGb9ODrBq3z9Ilk7g77kX+wZyUUNOpeqa7VesJn1SbmJ8syt/"
    "5oLD2TqtYIMcicXoWjJ5g4=\n"
    "trusted comment: timestamp:1700000000\tfile:app.tar.gz\thashed\tversion:1.4.0\n"
    "0CgSIqEJMx1/bvrc8nxGTHnZdQYraJBiQyfmAyx6ozJnqBy0crn+2S///jlTKPz5pjB+EfSQxCGipCDwtmH+CA==\n",
    // Legacy.
    "untrusted comment: signature from minisign secret key\n"
    "RWRq6Sc5iKrLBbiNutHXpF5zURNlqDLfxO2UcoGZs4TBj7A1ZgKUpnuz2hDFV6RtS9K+AZ6pgrn7doMdlZ6GNxwk5E0"
    "51hxrhQw=\n"
    "trusted comment: timestamp:1700000000\tfile:app.tar.gz\n"
    "yKJ3YOpwA5vF6qFmWLSsorWmSjeICk4/otb2q36DpdAkIL54N43x98e/6gFK+RanIze0a3B3BUnnJs4+C2UjDw==\n",
};

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool same(const Signature& a, const Signature& b) {
    return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

const PublicKey& signing_key() {
    static const PublicKey key = *parse_public_key(PUBLIC_KEY);
    return key;
}

const Signature& made(std::size_t which) {
    static const Signature signatures[] = {*parse_signature(SIGNATURES[0]),
                                           *parse_signature(SIGNATURES[1])};
    return signatures[which];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::require(ensure_sodium().has_value(), "libsodium starts");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::text(data, size);

    // Only the key pair's own signatures of the archive verify: nothing else
    // written as a signature file, whatever its comments and tags say.
    const auto signature = parse_signature(input);
    if (signature && verify(signing_key(), *signature, bytes(DATA))) {
        fuzz::require(same(*signature, made(0)) || same(*signature, made(1)),
                      "a signature verifies only as it was made");
    }
    if (signature) {
        // For the sanitizers: the version field is read from any comment.
        (void)check_signed_version(signature->trusted_comment, "1.4.0");
    }
    // And only the key itself checks them.
    const auto key = parse_public_key(input);
    if (key && verify(*key, made(0), bytes(DATA))) {
        fuzz::require(key->key == signing_key().key, "only the signing key verifies its signature");
    }

    // The base64 form of a text file reads as the text does.
    if (utf8::valid(input) && input.size() <= MAX_FILE_TEXT) {
        const std::string encoded = base64_encode(input);
        fuzz::require(decode_signature(encoded).has_value() == signature.has_value() &&
                          decode_public_key(encoded).has_value() == key.has_value(),
                      "a file reads the same as text and as base64");
    }
    // For the sanitizers: the input itself as the base64 the build and the
    // feed carry.
    (void)decode_signature(input);
    (void)decode_public_key(input);
    return 0;
}
