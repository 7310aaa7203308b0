// The updater and the release tool's library against peers nobody here
// wrote: Debian's minisign (keys, prehashed and legacy signatures, both
// directions) and GNU tar (our archives unpack as they should; tar's
// archives sign and verify).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bytes.hpp"
#include "command.hpp"
#include "config/build_settings.hpp"
#include "gzip_members.hpp"
#include "release.hpp"
#include "temp_folder.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"

namespace orvane::updates {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::run_command;
using testing::TempFolder;

std::string read(const fs::path& file) {
    return testing::read_file(file);
}

// A minisign key pair made by minisign itself (unencrypted).
struct MinisignKey {
    fs::path pub;
    fs::path key;
};

// The -W option makes a key without a password, so minisign does not stop to ask for one. The
// check is an EXPECT because an ASSERT returns without a value and cannot be used in a function
// that returns one.
MinisignKey minisign_keys(const TempFolder& folder, const std::string& name) {
    MinisignKey keys{folder / (name + ".pub"), folder / (name + ".key")};
    auto made = run_command({"minisign", "-G", "-W", "-p", keys.pub, "-s", keys.key});
    EXPECT_EQ(made.status, 0) << made.err;
    return keys;
}

// The shell's check, fed the files as the build setting and the feed carry them.
Result<void> shell_verify(const fs::path& pub, const fs::path& sig, const fs::path& file,
                          std::optional<std::string_view> version = std::nullopt) {
    // Key and signature are encoded as whole files, comment lines included. The temporaries made
    // here live until verify_archive has returned. Without a version argument no announced version
    // is compared.
    return verify_archive(minisign::base64_encode(read(pub)), minisign::base64_encode(read(sig)),
                          bytes(read(file)), version);
}

// Turns both outcomes into text, so that a failed EXPECT_EQ prints the reason a signature was
// refused instead of a bare false.
std::string error_of(const Result<void>& result) {
    return result ? std::string("(valid)") : result.error().message;
}

TEST(MinisignInterop, MinisignSignaturesVerifyInTheShell) {
    TempFolder folder;
    const auto keys = minisign_keys(folder, "release");
    const auto other = minisign_keys(folder, "other");
    const auto archive = folder.write("app.tar.gz", "an update archive, as bytes\n");
    const auto hashed = folder / "hashed.minisig";
    const auto legacy = folder / "legacy.minisig";
    const auto foreign = folder / "foreign.minisig";
    // Three signatures of one archive: prehashed with a trusted comment that names the version,
    // legacy with minisign's default comment, and one by the other key.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-s", keys.key, "-x", hashed, "-t", "timestamp:1\tfile:app.tar.gz\tversion:1.4.0"},
             {"-l", "-s", keys.key, "-x", legacy},
             {"-s", other.key, "-x", foreign}}) {
        std::vector<std::string> argv = {"minisign", "-S", "-m", archive};
        argv.insert(argv.end(), args.begin(), args.end());
        auto signed_ = run_command(argv);
        ASSERT_EQ(signed_.status, 0) << signed_.err;
    }

    EXPECT_EQ(error_of(shell_verify(keys.pub, hashed, archive, "1.4.0")), "(valid)");
    // A leading v in the announced version makes no difference: v1.4.0 matches the signed 1.4.0.
    EXPECT_EQ(error_of(shell_verify(keys.pub, hashed, archive, "v1.4.0")), "(valid)");
    EXPECT_EQ(error_of(shell_verify(keys.pub, hashed, archive, "1.4.1")),
              "The update was signed for version 1.4.0 but the update endpoint announced version "
              "1.4.1. The endpoint response may have been tampered with to force installing a "
              "different release.");
    // Made without -t, the legacy signature names no version that 9.9.9 could contradict, so it
    // passes on its key and bytes.
    EXPECT_EQ(error_of(shell_verify(keys.pub, legacy, archive, "9.9.9")), "(valid)");
    EXPECT_EQ(error_of(shell_verify(keys.pub, foreign, archive)),
              "The signature was created with a different key than the one provided");

    // One byte of the file changed, for both algorithms.
    std::string changed = read(archive);
    // Flips the lowest bit of the fourth byte: the u of "update" (0x75) becomes t (0x74). The
    // length stays the same, so a check of the size alone would miss it.
    changed[3] ^= 0x01;
    // Overwrites the file that was signed and leaves the signature files as they were, so both now
    // belong to the earlier bytes.
    folder.write("app.tar.gz", changed);
    EXPECT_EQ(error_of(shell_verify(keys.pub, hashed, archive)),
              "The signature verification failed");
    EXPECT_EQ(error_of(shell_verify(keys.pub, legacy, archive)),
              "The signature verification failed");
}

TEST(MinisignInterop, OurKeysAndSignaturesWorkInMinisign) {
    TempFolder folder;
    auto files = release::generate_keys();
    ASSERT_TRUE(files);
    const auto pub = folder.write("ours.pub", files->public_text);
    const auto key = folder.write("ours.key", files->secret_text);
    const auto archive = folder.write("app.tar.gz", std::string(100000, '\x5a'));
    // Parsed from the text of the key file, so the signatures below also prove that what
    // generate_keys wrote can be read back.
    auto secret = release::parse_secret_key(files->secret_text);
    ASSERT_TRUE(secret) << secret.error().message;

    for (bool legacy : {false, true}) {
        auto text = release::sign(*secret, bytes(read(archive)), "version:1.4.0", legacy);
        ASSERT_TRUE(text);
        const auto sig = folder.write(legacy ? "legacy.minisig" : "hashed.minisig", *text);
        std::vector<std::string> argv = {"minisign", "-V", "-p", pub, "-m", archive, "-x", sig};
        if (!legacy) {
            argv.push_back("-H");  // minisign insists on a prehashed signature
        }
        auto verified = run_command(argv);
        EXPECT_EQ(verified.status, 0) << (legacy ? "legacy: " : "prehashed: ") << verified.err;
        // minisign prints the trusted comment of a signature it accepted; finding the text shows
        // that the comment went through unchanged and not just that the bytes matched.
        EXPECT_NE(verified.out.find("Trusted comment: version:1.4.0"), std::string::npos);
    }

    // Our secret key file signs in minisign, and minisign's in our tool.
    auto by_minisign =
        run_command({"minisign", "-S", "-W", "-s", key, "-m", archive, "-x", folder / "m.minisig"});
    // The signature has to exist before the shell's check reads it, hence an ASSERT.
    ASSERT_EQ(by_minisign.status, 0) << by_minisign.err;
    EXPECT_EQ(error_of(shell_verify(pub, folder / "m.minisig", archive)), "(valid)");

    // The other direction: a key file written by minisign goes through our parser, signs here, and
    // minisign checks the result with its own public key.
    const auto theirs = minisign_keys(folder, "theirs");
    auto their_secret = release::parse_secret_key(read(theirs.key));
    ASSERT_TRUE(their_secret) << their_secret.error().message;
    auto text = release::sign(*their_secret, bytes(read(archive)), "t", false);
    ASSERT_TRUE(text);
    folder.write("t.minisig", *text);
    EXPECT_EQ(
        run_command({"minisign", "-V", "-p", theirs.pub, "-m", archive, "-x", folder / "t.minisig"})
            .status,
        0);
}

// An app folder with what a real one has: an executable, a library with a
// versioned link to it, nested resources, an empty folder and the marker.
fs::path make_app_folder(const TempFolder& folder) {
    const fs::path app = folder / "Orvane";
    folder.write("Orvane/orvane", "#!/bin/sh\necho orvane\n");
    // release::pack refuses a folder whose marker does not name the identifier it is given.
    folder.write("Orvane/app-identifier", std::string(config::build::IDENTIFIER) + "\n");
    fs::permissions(app / "orvane", fs::perms(0755));
    folder.write("Orvane/lib/liborvane.so", std::string(70000, '\x01'));
    // The target is relative, so the link still resolves once the folder is unpacked elsewhere.
    // The library is written first, which also provides the lib folder that the link goes into.
    fs::create_symlink("liborvane.so", app / "lib/liborvane.so.1");
    folder.write("Orvane/share/icons/32x32.png", "\x89PNG");
    // A mode unlike that of the other files, so that a packer writing one fixed mode would be
    // noticed after unpacking.
    fs::permissions(app / "share/icons/32x32.png", fs::perms(0600));
    // Nothing inside it would bring this folder back; it survives only if folders get entries of
    // their own.
    fs::create_directories(app / "plugins");
    return app;
}

// The sizes that the members of a packed archive give in their headers,
// walked from the first member to the end of the file.
std::vector<std::uint32_t> stated_member_sizes(const std::string& archive) {
    // Each gzip member carries an extra field with its own compressed length, so the next header
    // can be found without inflating anything. With 10 27 00 00 at offsets 16 to 19, the length is
    // 0x2710, and the next member starts 10000 bytes further on.
    std::vector<std::uint32_t> sizes;
    for (std::size_t at = 0; at < archive.size();) {
        // Going through unsigned char keeps bytes above 0x7f from being sign-extended into the
        // higher bits. The call to at() throws if a header is cut short.
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(archive.at(at + i)));
        };
        EXPECT_EQ(archive.substr(at, 4), std::string("\x1f\x8b\x08\x04", 4));
        // The explicit length keeps the zero byte at the end, which would otherwise end the string
        // after three characters.
        EXPECT_EQ(archive.substr(at + 12, 4), std::string("MS\x04\x00", 4));
        // The length is stored with its lowest byte first and counts the whole member, header
        // included, or the next step would not land on a header.
        sizes.push_back(byte(16) | byte(17) << 8 | byte(18) << 16 | byte(19) << 24);
        at += sizes.back();
    }
    return sizes;
}

TEST(TarInterop, PackedArchivesUnpackWithGnuTar) {
    TempFolder folder;
    const auto app = make_app_folder(folder);
    // Enough for the tar stream to span several gzip members.
    std::string large(5 * release::MEMBER_TAR_BYTES / 2, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // Gives varied bytes that are the same on every run: the first three are 0, 187 and 119.
        large[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    folder.write("Orvane/lib/large.bin", large);
    const auto out = folder / "release.tar.gz";
    // A trailing slash names the same folder.
    auto packed = release::pack(app.string() + "/", out, config::build::IDENTIFIER);
    ASSERT_TRUE(packed) << packed.error().message;
    EXPECT_FALSE(fs::exists(out.string() + ".partial"));
    const auto sizes = stated_member_sizes(read(out));
    // The large file fills two and a half members, and the small files beside it still fit into
    // the rest of the third.
    EXPECT_EQ(sizes.size(), 3u);

    auto listed = run_command({"tar", "tzf", out});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // tar lists entries in the order they were stored, so this also fixes the packer's order:
    // sorted by name, with each folder ahead of its contents. The names begin with Orvane although
    // the path given ended in a slash.
    EXPECT_EQ(listed.out,
              "Orvane/\nOrvane/app-identifier\nOrvane/lib/\nOrvane/lib/large.bin\n"
              "Orvane/lib/liborvane.so\nOrvane/lib/liborvane.so.1\n"
              "Orvane/orvane\nOrvane/plugins/\nOrvane/share/\nOrvane/share/icons/\n"
              "Orvane/share/icons/32x32.png\n");

    const auto unpacked = folder / "unpacked";
    fs::create_directories(unpacked);
    auto extracted = run_command({"tar", "xzf", out, "-C", unpacked});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    // Compares contents, and links as links, but not modes; the permissions are therefore checked
    // separately below.
    auto compared = run_command({"diff", "-r", "--no-dereference", app, unpacked / "Orvane"});
    EXPECT_EQ(compared.status, 0) << compared.out;
    EXPECT_EQ(fs::status(unpacked / "Orvane/orvane").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(unpacked / "Orvane/share/icons/32x32.png").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::read_symlink(unpacked / "Orvane/lib/liborvane.so.1"), "liborvane.so");
}

TEST(TarInterop, PackRefusesWhatIsNotAnAppFolder) {
    TempFolder folder;
    const auto app = make_app_folder(folder);
    // The folder is a valid app folder apart from this FIFO, so the refusal can be put down to it.
    ASSERT_EQ(::mkfifo((app / "pipe").c_str(), 0600), 0);
    const std::string id(config::build::IDENTIFIER);
    auto packed = release::pack(app, folder / "out.tar.gz", id);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().message,
              (app / "pipe").string() + " is neither a folder, a file nor a link");
    EXPECT_FALSE(fs::exists(folder / "out.tar.gz"));
    // A refused pack must leave nothing that could be taken for a release, not even under the
    // temporary name.
    EXPECT_FALSE(fs::exists(folder / "out.tar.gz.partial"));

    const auto file = folder.write("plain", "x");
    EXPECT_FALSE(release::pack(file, folder / "out.tar.gz", id));
    EXPECT_FALSE(release::pack(folder / "missing", folder / "out.tar.gz", id));

    // Without the marker, or with another app's, a folder is no app folder.
    fs::remove(app / "pipe");
    // The empty string stands for no marker file at all, not for an empty one. Both rounds must
    // give the same message.
    for (const std::string marker : {"", "com.example.Other\n"}) {
        fs::remove(app / "app-identifier");
        if (!marker.empty()) {
            folder.write("Orvane/app-identifier", marker);
        }
        packed = release::pack(app, folder / "out.tar.gz", id);
        ASSERT_FALSE(packed);
        EXPECT_EQ(packed.error().message,
                  app.string() + " is not an app folder: it has no app-identifier naming " + id +
                      " (cmake --install writes it)");
        EXPECT_FALSE(fs::exists(folder / "out.tar.gz"));
    }
}

TEST(TarInterop, GnuTarArchivesSignAndVerify) {
    TempFolder folder;
    make_app_folder(folder);
    // The archive lies beside Orvane and not inside it, so tar does not meet its own output while
    // reading the folder.
    const auto archive = folder / "gnu.tar.gz";
    auto made = run_command({"tar", "czf", archive, "-C", folder.path(), "Orvane"});
    ASSERT_EQ(made.status, 0) << made.err;
    const auto keys = minisign_keys(folder, "release");

    auto secret = release::parse_secret_key(read(keys.key));
    ASSERT_TRUE(secret);
    auto text = release::sign(*secret, bytes(read(archive)), "version:2.0.0", false);
    ASSERT_TRUE(text);
    // Named after the archive with .minisig added, which is where minisign looks when it is given
    // no -x, as in the last check.
    const auto sig = folder.write("gnu.tar.gz.minisig", *text);
    EXPECT_EQ(error_of(shell_verify(keys.pub, sig, archive, "2.0.0")), "(valid)");
    EXPECT_EQ(run_command({"minisign", "-V", "-p", keys.pub, "-m", archive}).status, 0);
}

}  // namespace
}  // namespace orvane::updates
