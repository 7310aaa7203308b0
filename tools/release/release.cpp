/*
 * Makes and reads minisign key files, signs data with them, packs an app folder into a
 * gzip-compressed tar, and builds the JSON update manifest. The key text from generate_keys is
 * what parse_secret_key reads back; the resulting SecretKey goes to sign, and the signature texts,
 * once stored in files, are embedded by manifest. pack stands apart from the keys: it checks the
 * whole folder first, then streams it through libarchive into MemberSink, and commits the output
 * as its last step. The operations share no mutable global data of their own, and report failures
 * as Result values.
 */
#include "release.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "gzip_members.hpp"
#include "storage/file_descriptor.hpp"
#include "storage/private_files.hpp"
#include "text/lines.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "url/url.hpp"

namespace orvane::release {
namespace fs = std::filesystem;
namespace ms = updates::minisign;

namespace {

// minisign's secret key record: algorithm, key derivation, checksum
// algorithm, scrypt salt and limits, then key id, secret key and checksum.
// An unencrypted key has no derivation ("\0\0") and zero salt and limits.
constexpr std::size_t SALT_BYTES = 32;
constexpr std::size_t CHECKSUM_BYTES = 32;
constexpr std::size_t SECRET_RECORD_BYTES =
    2 + 2 + 2 + SALT_BYTES + 8 + 8 + ms::KEY_ID_BYTES + 64 + CHECKSUM_BYTES;
// The offsets build on each other, so a changed field size moves everything after it. The key id
// starts at 2+2+2+32+8+8 = 54; with minisign's 8-byte key id the secret starts at 62, the checksum
// at 126, and the record is 158 bytes long.
constexpr std::size_t KEY_ID_AT = 2 + 2 + 2 + SALT_BYTES + 8 + 8;
constexpr std::size_t SECRET_AT = KEY_ID_AT + ms::KEY_ID_BYTES;
constexpr std::size_t CHECKSUM_AT = SECRET_AT + 64;

std::string base64(std::span<const std::uint8_t> bytes) {
    return ms::base64_encode(bytes);
}

// BLAKE2b-256 over the algorithm, key id and secret key: how minisign checks
// that a secret key record is intact.
std::array<std::uint8_t, CHECKSUM_BYTES> checksum(const SecretKey& key) {
    std::array<std::uint8_t, CHECKSUM_BYTES> out{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, out.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, key.key_id.data(), key.key_id.size());
    crypto_generichash_update(&state, key.secret.data(), key.secret.size());
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

struct ArchiveWriter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive hands the tar stream to the gzip members; a failure there is
// kept, to be reported in its own words rather than libarchive's.
struct MemberSink {
    GzipMembers members;
    std::optional<Error> failure = std::nullopt;
};

// The write callback for archive_write_open2. libarchive expects the number of bytes taken, or -1
// on failure; success here means the whole block was taken, so the full length is returned.
la_ssize_t write_members(archive* a, void* data, const void* buffer, std::size_t length) {
    auto& sink = *static_cast<MemberSink*>(data);
    auto written = sink.members.write({static_cast<const std::uint8_t*>(buffer), length});
    if (!written) {
        sink.failure = written.error();
        // The message is passed through "%s" so that a percent sign in it, for example from a file
        // name, is not read as a format directive.
        archive_set_error(a, EIO, "%s", written.error().message.c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

Result<void> archive_error(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return fail(ErrorKind::Archive,
                std::string(what) + ": " + (text ? text : "unknown archive error"));
}

// Reads errno, so it must be called directly after the failing system call, before anything else
// can overwrite the value.
std::string path_failure(const fs::path& path) {
    return path.string() + ": " + diagnostics::errno_text(errno);
}

// A link of the app folder must stay inside it, both as text resolved from
// the link's own folder (how the installation checks it) and as the file
// system resolves it now, through any other links.
Result<void> check_link_inside(const fs::path& root, const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) {
        return fail(ErrorKind::Io, link.string() + ": " + error.message());
    }
    const auto outside = [&] {
        return fail(ErrorKind::Archive,
                    link.string() + " points outside the app folder: " + target.string());
    };
    // An absolute target is refused even when it currently lies inside root, because it would keep
    // naming this location wherever the folder is unpacked.
    if (target.is_absolute()) {
        return outside();
    }
    // Walks the link's folder relative to root, then the target, counting how deep it stands;
    // falling below zero means leaving root. For root/lib/x pointing to ../../etc the steps are
    // lib (1), .. (0), .. (-1), so it is refused. Checking at each step also refuses a path that
    // leaves root and comes back in, as ../app/x does from the top folder.
    int depth = 0;
    for (const auto& step : link.parent_path().lexically_relative(root) / target) {
        if (step == "..") {
            if (--depth < 0) {
                return outside();
            }
        } else if (!step.empty() && step != ".") {
            ++depth;
        }
    }
    // A separate error code is needed because the second call would otherwise clear a failure of
    // the first. Root is made canonical too: if root itself is reached through a link, comparing a
    // resolved path with an unresolved root would make inner links look like outer ones. A link to
    // root itself gives "." and is accepted.
    std::error_code root_error;
    const fs::path resolved = fs::weakly_canonical(link, error);
    const fs::path inside = resolved.lexically_relative(fs::canonical(root, root_error));
    if (error || root_error || inside.empty() || *inside.begin() == "..") {
        return outside();
    }
    return {};
}

}  // namespace

// Builds both records by hand in minisign's layout and returns them as text, without writing
// files. The same random key id goes into both, which is how a signature is later matched to its
// public key.
Result<KeyFiles> generate_keys() {
    if (auto ready = ms::ensure_sodium(); !ready) {
        return std::unexpected(ready.error());
    }
    std::array<std::uint8_t, ms::PUBLIC_KEY_BYTES> public_key{};
    SecretKey key;
    randombytes_buf(key.key_id.data(), key.key_id.size());
    crypto_sign_keypair(public_key.data(), key.secret.data());

    std::vector<std::uint8_t> public_record{'E', 'd'};
    public_record.insert(public_record.end(), key.key_id.begin(), key.key_id.end());
    public_record.insert(public_record.end(), public_key.begin(), public_key.end());

    // Starting from zeros matters: bytes 2 and 3 stay zero to say that the key is not encrypted,
    // and the salt and limits stay zero with them. parse_secret_key refuses the record if bytes 2
    // and 3 are anything else.
    std::vector<std::uint8_t> secret_record(SECRET_RECORD_BYTES, 0);
    secret_record[0] = 'E';
    secret_record[1] = 'd';
    secret_record[4] = 'B';
    secret_record[5] = '2';
    std::copy(key.key_id.begin(), key.key_id.end(), secret_record.begin() + KEY_ID_AT);
    std::copy(key.secret.begin(), key.secret.end(), secret_record.begin() + SECRET_AT);
    const auto chk = checksum(key);
    std::copy(chk.begin(), chk.end(), secret_record.begin() + CHECKSUM_AT);

    const std::string id = ms::key_id_hex(key.key_id);
    KeyFiles files;
    files.public_text = std::string(ms::UNTRUSTED_PREFIX) + "minisign public key " + id + "\n" +
                        base64(public_record) + "\n";
    files.secret_text = std::string(ms::UNTRUSTED_PREFIX) + "minisign unencrypted secret key " +
                        id + "\n" + base64(secret_record) + "\n";
    // Wipes the binary record once it is encoded. The returned secret_text still carries the key,
    // so its handling is up to the caller.
    sodium_memzero(secret_record.data(), secret_record.size());
    return files;
}

// sodium_memzero is used because a plain memset before the end of an object's life may be
// optimised away. The key id is left as it is, since it also appears in the public key and in
// signatures.
SecretKey::~SecretKey() {
    sodium_memzero(secret.data(), secret.size());
}

// Accepts the unencrypted form only. Checks run from the outside in: text layout, encoding and
// length, algorithm, encryption, checksum, and finally whether the key pair fits together.
Result<SecretKey> parse_secret_key(std::string_view file_text) {
    if (auto ready = ms::ensure_sodium(); !ready) {
        return std::unexpected(ready.error());
    }
    const auto bad = [](std::string what) { return fail(ErrorKind::Signature, std::move(what)); };
    auto lines = text::lines(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(ms::UNTRUSTED_PREFIX)) {
        return bad("the secret key file must hold an untrusted comment line and a key line");
    }
    std::vector<std::uint8_t> record(SECRET_RECORD_BYTES);
    std::size_t length = 0;
    // No characters are ignored and no end pointer is given, so the whole line must be valid
    // base64. A longer record fails because it overflows the buffer; a shorter one decodes without
    // error and is caught by the length comparison.
    if (sodium_base642bin(record.data(), record.size(), lines[1].data(), lines[1].size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != SECRET_RECORD_BYTES) {
        return bad("Invalid encoding in minisign data");
    }
    // From here on, each return wipes the decoded record. The guard is declared after record, so
    // it is destroyed first, while the bytes it refers to still exist.
    struct Wipe {
        std::vector<std::uint8_t>& bytes;
        ~Wipe() { sodium_memzero(bytes.data(), bytes.size()); }
    } wipe{record};
    if (record[0] != 'E' || record[1] != 'd' || record[4] != 'B' || record[5] != '2') {
        return bad("unsupported minisign key algorithm");
    }
    // This must come before the fields are copied: in a password-protected record the key id,
    // secret and checksum are encrypted, and would otherwise be taken for a damaged key.
    if (record[2] != 0 || record[3] != 0) {
        return bad(
            "the secret key is encrypted with a password; orvane-release reads unencrypted "
            "secret keys only (made by `orvane-release keygen` or `minisign -G -W`)");
    }
    SecretKey key;
    std::copy_n(record.begin() + KEY_ID_AT, key.key_id.size(), key.key_id.begin());
    std::copy_n(record.begin() + SECRET_AT, key.secret.size(), key.secret.begin());

    // minisign leaves the checksum of an unencrypted key zero; when there is
    // one, it must match.
    const bool has_checksum = std::any_of(record.begin() + CHECKSUM_AT, record.end(),
                                          [](std::uint8_t b) { return b != 0; });
    if (has_checksum &&
        !std::equal(record.begin() + CHECKSUM_AT, record.end(), checksum(key).begin())) {
        return bad("the secret key is damaged: its checksum does not match");
    }
    // The secret key holds its seed and public key: they must belong together.
    std::array<std::uint8_t, 32> public_key{};
    // An Ed25519 secret key in libsodium is a 32-byte seed followed by the 32-byte public key.
    // Rebuilding the pair from the seed and comparing all 64 bytes therefore exposes a wrong
    // public half, which also covers keys whose checksum is zero. The rebuilt copy is wiped before
    // the result is acted on.
    std::array<std::uint8_t, 64> rebuilt{};
    crypto_sign_seed_keypair(public_key.data(), rebuilt.data(), key.secret.data());
    const bool intact = rebuilt == key.secret;
    sodium_memzero(rebuilt.data(), rebuilt.size());
    if (!intact) {
        return bad("the secret key is damaged: its two halves do not belong together");
    }
    return key;
}

// For app.tar.gz at time 1700000000 this gives "timestamp:1700000000", a tab, "file:app.tar.gz"
// and, unless legacy, a tab and "hashed". Pass the same legacy flag to sign, or the comment will
// contradict the signature. A line break in file_name is not checked here, but sign refuses such a
// comment.
std::string default_trusted_comment(std::string_view file_name, bool legacy,
                                    std::int64_t unix_time) {
    std::string out = "timestamp:" + std::to_string(unix_time) + "\tfile:" + std::string(file_name);
    if (!legacy) {
        out += "\thashed";
    }
    return out;
}

// Returns the four-line minisign text: untrusted comment, signature record, trusted comment,
// global signature. The untrusted line is covered by neither signature.
Result<std::string> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                         std::string_view trusted_comment, bool legacy) {
    if (auto ready = ms::ensure_sodium(); !ready) {
        return std::unexpected(ready.error());
    }
    // The format is read line by line, so a line break inside the comment would push the global
    // signature off its expected line.
    if (trusted_comment.find_first_of("\r\n") != std::string_view::npos) {
        return fail(ErrorKind::Signature, "the trusted comment must be a single line");
    }
    // The second byte tells the verifier what was signed: "Ed" means the data itself, "ED" means
    // its hash. It must agree with the branch below, or verification fails.
    std::vector<std::uint8_t> record{'E', static_cast<std::uint8_t>(legacy ? 'd' : 'D')};
    record.insert(record.end(), key.key_id.begin(), key.key_id.end());
    std::array<std::uint8_t, ms::SIGNATURE_BYTES> signature{};
    if (legacy) {
        crypto_sign_detached(signature.data(), nullptr, data.data(), data.size(),
                             key.secret.data());
    } else {
        const auto digest = ms::prehash(data);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                             key.secret.data());
    }
    record.insert(record.end(), signature.begin(), signature.end());

    // The global signature covers the 64 signature bytes followed by the comment text, without the
    // "trusted comment" prefix. This ties the comment to this one signature: it can be neither
    // edited nor moved to another.
    std::vector<std::uint8_t> signed_comment(signature.begin(), signature.end());
    signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, ms::SIGNATURE_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, signed_comment.data(), signed_comment.size(),
                         key.secret.data());

    return std::string(ms::UNTRUSTED_PREFIX) + "signature from orvane-release secret key\n" +
           base64(record) + "\n" + std::string(ms::TRUSTED_PREFIX) + std::string(trusted_comment) +
           "\n" + base64(global) + "\n";
}

// Works in two passes over one sorted list, first checking and then writing, so that a refused
// entry normally costs no output. A failure at any step returns before commit.
Result<void> pack(const fs::path& app_folder, const fs::path& out, std::string_view identifier) {
    // A path ending in a slash has no file name after normalising, so the last slash is dropped:
    // build/app/ becomes /work/build/app and packs as "app". Likewise "." packs under the current
    // folder's own name. The file system root leaves an empty name and is refused below.
    fs::path root = fs::absolute(app_folder).lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();
    }
    const std::string top = root.filename().string();
    std::error_code error;
    if (top.empty() || top == "." || top == ".." || !fs::is_directory(root, error)) {
        return fail(ErrorKind::Archive, app_folder.string() + " is not an app folder");
    }
    if (auto marked = updates::check_marker(root, identifier); !marked) {
        return fail(ErrorKind::Archive, app_folder.string() + " is not an app folder: it has no " +
                                            std::string(updates::MARKER_FILE) + " naming " +
                                            std::string(identifier) +
                                            " (cmake --install writes it)");
    }

    // Everything below the folder, gathered before the archive is created
    // and sorted so that the same folder always packs the same way.
    std::vector<fs::path> entries{root};
    // The iterator does not descend into folders reached through links; such a link is listed as
    // an entry itself. A failed increment also ends the loop, so the error has to be tested
    // afterwards, or a partial listing would be packed as if complete.
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        return fail(ErrorKind::Io, root.string() + ": " + error.message());
    }
    // Root stays first because the sort begins after it. Paths compare part by part, so each
    // folder comes before its contents.
    std::sort(entries.begin() + 1, entries.end());

    // What the installation would refuse or drop is refused before anything
    // is written.
    for (const auto& path : entries) {
        struct stat info {};
        // lstat describes a link itself rather than its target, which the link check below depends
        // on.
        if (::lstat(path.c_str(), &info) != 0) {
            return fail(ErrorKind::Io, path_failure(path));
        }
        // Only regular files are refused; a folder may have the set-group-ID bit, and the mode
        // mask used when writing keeps it.
        if (S_ISREG(info.st_mode) && (info.st_mode & (S_ISUID | S_ISGID))) {
            return fail(
                ErrorKind::Archive,
                path.string() + " is set-user-ID or set-group-ID, which an update may not carry");
        }
        if (S_ISLNK(info.st_mode)) {
            if (auto inside = check_link_inside(root, path); !inside) {
                return inside;
            }
        }
    }

    auto file = storage::FileAside::create(out, 0644);
    if (!file) {
        return std::unexpected(file.error());
    }
    // The order of file, sink and writer matters. They are destroyed in reverse, and freeing an
    // archive that is still open closes it, which can call write_members again; the sink and the
    // descriptor must still exist then.
    MemberSink sink{.members = GzipMembers(file->fd(), out)};
    std::unique_ptr<archive, ArchiveWriter> writer(archive_write_new());
    archive* a = writer.get();
    if (!a || archive_write_set_format_pax_restricted(a) != ARCHIVE_OK) {
        return archive_error(a, "cannot set up the archive");
    }
    // Prefers the failure kept by write_members, whose error kind and text say what went wrong in
    // the output, and falls back to libarchive's message otherwise.
    const auto pack_error = [&](std::string_view what) -> Result<void> {
        if (sink.failure) {
            return std::unexpected(*sink.failure);
        }
        return archive_error(a, what);
    };
    if (archive_write_open2(a, &sink, nullptr, write_members, nullptr, nullptr) != ARCHIVE_OK) {
        return pack_error(out.string());
    }

    for (const auto& path : entries) {
        struct stat info {};
        // Read afresh rather than kept from the first pass, so the header describes the entry as
        // it is when written.
        if (::lstat(path.c_str(), &info) != 0) {
            return fail(ErrorKind::Io, path_failure(path));
        }
        // Names start with the folder's own name: with root /work/app, root is "app" and
        // /work/app/bin/run is "app/bin/run".
        const std::string name =
            path == root ? top : top + "/" + path.lexically_relative(root).generic_string();
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), name.c_str());
        // Permissions are kept, times are cut to whole seconds, and the owner is set to 0 so that
        // the archive does not depend on who packed it.
        archive_entry_set_perm(entry.get(), info.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        if (S_ISDIR(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (S_ISREG(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), info.st_size);
        } else if (S_ISLNK(info.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), fs::read_symlink(path, error).c_str());
            if (error) {
                return fail(ErrorKind::Io, path.string() + ": " + error.message());
            }
        } else {
            return fail(ErrorKind::Archive,
                        path.string() + " is neither a folder, a file nor a link");
        }
        // Anything but ARCHIVE_OK counts as failure, including a mere warning, so an entry that
        // libarchive could store only imperfectly stops the packing.
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
            return pack_error(name);
        }
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::vector<char> buffer(64 * 1024);
            std::int64_t written = 0;
            // The last read usually comes up short and sets the fail bit, yet its bytes still
            // count, which is why gcount is used before the loop condition is tested again. A file
            // of exactly 64 KiB takes a second read that yields 0.
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const auto got = in.gcount();
                if (got > 0 &&
                    archive_write_data(a, buffer.data(), static_cast<std::size_t>(got)) != got) {
                    return pack_error(name);
                }
                written += got;
            }
            // The size is already in the header, so a file that shrank cannot be put right any
            // more. Stopping for a reason other than end of file is treated the same way.
            if (!in.eof() || written != info.st_size) {
                return fail(ErrorKind::Io, path.string() + " changed while it was packed");
            }
        }
    }
    // Closing makes libarchive write its buffered blocks and the end of the tar through
    // write_members, so it must come before the members are finished, and both before the commit.
    if (archive_write_close(a) != ARCHIVE_OK) {
        return pack_error(out.string());
    }
    if (auto finished = sink.members.finish(); !finished) {
        return finished;
    }
    return file->commit();
}

Result<PlatformArg> parse_platform_arg(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::size_t comma = text.rfind(',');
    if (equals == std::string_view::npos || equals == 0 || comma == std::string_view::npos ||
        comma < equals || comma + 1 == text.size()) {
        return fail(ErrorKind::Invalid,
                    "--platform takes KEY=URL,SIGFILE, for example "
                    "linux-x86_64-app=https://example.com/app.tar.gz,app.tar.gz.minisig");
    }
    return PlatformArg{
        .key = std::string(text.substr(0, equals)),
        .url = std::string(text.substr(equals + 1, comma - equals - 1)),
        .signature_file = fs::path(std::string(text.substr(comma + 1))),
    };
}

// Current UTC time to the second, in a form such as 2024-05-06T07:08:09Z; its 20 characters fit
// the buffer with room to spare.
std::string now_rfc3339() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Validates everything the manifest will contain and returns the JSON text without writing it. The
// first problem ends the call, so no partial manifest comes back.
Result<std::string> manifest(std::string_view version, std::optional<std::string> notes,
                             std::optional<std::string> pub_date,
                             std::span<const PlatformArg> platforms, ms::SignedVersion rule) {
    const auto bad = [](std::string what) { return fail(ErrorKind::Manifest, std::move(what)); };
    if (auto parsed = updates::parse_version(version); !parsed) {
        return bad("invalid value for `version`: " + parsed.error().message);
    }
    // A date filled in here passes through the same check as a given one.
    if (!pub_date) {
        pub_date = now_rfc3339();
    }
    if (auto valid = updates::check_rfc3339(*pub_date); !valid) {
        return bad("invalid value for `pub_date`: " + valid.error().message);
    }
    if (platforms.empty()) {
        return bad("a manifest needs at least one --platform");
    }
    // ordered_json keeps insertion order, so platforms appear in the order they were given. The
    // duplicate check is needed because assigning to an existing key would silently replace the
    // earlier entry.
    nlohmann::ordered_json entries = nlohmann::ordered_json::object();
    for (const auto& platform : platforms) {
        if (entries.contains(platform.key)) {
            return bad("the platform " + platform.key + " is given twice");
        }
        auto address = url::parse(platform.url);
        if (!address) {
            return bad("invalid value for `platforms." + platform.key +
                       ".url`: " + address.error().message);
        }
        if (address->scheme != "https") {
            return bad("the archive for " + platform.key +
                       " must be served over https: " + platform.url);
        }
        auto text = storage::read_file(platform.signature_file);
        if (!text) {
            return std::unexpected(text.error());
        }
        // Read back exactly as the shell reads the feed's signature text.
        const std::string encoded = ms::base64_encode(*text);
        auto signature = ms::decode_signature(encoded);
        if (!signature) {
            return bad(platform.signature_file.string() + ": " + signature.error().message);
        }
        // Reading the result without a check is fine because the same version was parsed
        // successfully at the top. The comparison uses the parsed form's text, while the manifest
        // itself carries the version as given.
        const std::string announced = updates::parse_version(version)->text();
        if (auto same = ms::check_signed_version(signature->trusted_comment, announced,
                                                 ms::SignedVersion::Optional);
            !same) {
            return bad(platform.signature_file.string() + ": " + same.error().message);
        }
        // Having passed the check above, a signature fails the strict one only
        // for naming no version at all.
        if (rule == ms::SignedVersion::Required &&
            !ms::check_signed_version(signature->trusted_comment, announced, rule)) {
            return bad(platform.signature_file.string() +
                       " names no version, so a feed could serve it as any version: sign the "
                       "archive with --version " +
                       std::string(version) + ", or give --allow-unversioned");
        }
        // The URL is written in its parsed form, not as typed, and the signature is the whole
        // signature file encoded as base64 once more.
        entries[platform.key] = {{"url", address->text()}, {"signature", encoded}};
    }
    nlohmann::ordered_json out;
    out["version"] = version;
    if (notes) {
        out["notes"] = *notes;
    }
    out["pub_date"] = *pub_date;
    out["platforms"] = std::move(entries);
    return out.dump(2) + "\n";
}

// The descriptor closes on return, but a mapping stays valid without it. Type and size come from
// the open descriptor rather than the path, so they describe the very file being mapped.
Result<MappedFile> MappedFile::open(const fs::path& file) {
    storage::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        return fail(ErrorKind::Io, path_failure(file));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(ErrorKind::Io, file.string() + " is not a file");
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file is represented by a null pointer and size 0,
    // which the destructor leaves alone.
    if (size == 0) {
        return MappedFile(nullptr, 0);  // nothing to map
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) {
        return fail(ErrorKind::Io, path_failure(file));
    }
    return MappedFile(static_cast<const std::uint8_t*>(data), size);
}

// Emptying the source leaves exactly one owner, so the region is unmapped once.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile::~MappedFile() {
    if (data_) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
}

}  // namespace orvane::release
