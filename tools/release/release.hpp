// The publisher's side of updates: key pairs and signatures in minisign's
// file formats, the archive layout the shell unpacks, and the release
// manifest the feed serves. Reading and checking all of these is the shell's
// own code (orvane::updates); this adds only what makes them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "updates/minisign.hpp"

namespace orvane::release {

struct SecretKey {
    SecretKey() = default;
    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();  // wipes the secret

    updates::minisign::KeyId key_id{};
    std::array<std::uint8_t, 64> secret{};  // Ed25519: seed, then public key
};

struct KeyFiles {
    std::string public_text;
    std::string secret_text;  // unencrypted
};

// A new key pair as minisign's public and (unencrypted) secret key files.
Result<KeyFiles> generate_keys();

// An unencrypted minisign secret key file (minisign -G -W, or generate_keys).
Result<SecretKey> parse_secret_key(std::string_view file_text);

// minisign's default trusted comment: the time of signing and the file
// name, and "hashed" for a prehashed signature.
std::string default_trusted_comment(std::string_view file_name, bool legacy,
                                    std::int64_t unix_time);

// A signature file for data: prehashed ("ED") unless legacy ("Ed").
Result<std::string> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                         std::string_view trusted_comment, bool legacy);

// The program in the app folder that `cmake --install` lays out.
inline constexpr std::string_view PROGRAM_FILE = "orvane";

// A gzip-compressed tar archive of app_folder with the folder itself as its
// single top-level entry: directories, regular files (with their modes)
// and symbolic links; anything else is refused. The folder must carry the
// marker naming the identifier (as `cmake --install` writes it): the shell
// installs nothing else.
Result<void> pack(const std::filesystem::path& app_folder, const std::filesystem::path& out,
                  std::string_view identifier);

struct PlatformArg {
    std::string key;
    std::string url;
    std::filesystem::path signature_file;
};

// KEY=URL,SIGFILE (the URL may itself contain commas; the last one splits).
Result<PlatformArg> parse_platform_arg(std::string_view text);

// A per-platform release manifest. Every part is checked with the shell's
// own readers before it is written, each signature's version field under
// `rule`; pub_date defaults to now.
Result<std::string> manifest(std::string_view version, std::optional<std::string> notes,
                             std::optional<std::string> pub_date,
                             std::span<const PlatformArg> platforms,
                             updates::minisign::SignedVersion rule);

// The current time as RFC 3339 in UTC, to the second.
std::string now_rfc3339();

// A file mapped read-only into memory, so that an archive's bytes are read
// where they lie rather than zeroed into a buffer and copied there first.
// The file must not shrink while it is mapped.
class MappedFile {
public:
    static Result<MappedFile> open(const std::filesystem::path& file);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace orvane::release
