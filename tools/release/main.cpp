// orvane-release: makes what the shell's updater accepts (keys, signatures,
// archives, manifests) and checks them with the shell's own code.
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/build_settings.hpp"
#include "diagnostics/diagnostics.hpp"
#include "release.hpp"
#include "storage/private_files.hpp"
#include "updates/install.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"
#include "url/url.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// What this build's shell asks of a signature's "version:" field.
constexpr auto SIGNED_VERSION = config::build::REQUIRE_SIGNED_VERSION
                                    ? updates::minisign::SignedVersion::Required
                                    : updates::minisign::SignedVersion::Optional;

constexpr int OK = 0;
constexpr int FAILED = 1;
constexpr int USAGE = 2;

// Printed verbatim. Nothing ties this text to the table in commands(), so an option added, renamed
// or made required there has to be changed here by hand.
constexpr std::string_view HELP =
    R"(orvane-release: make and check what the Orvane shell's updater accepts.

Usage: orvane-release COMMAND [OPTIONS] [ARGUMENTS]

Commands:
  keygen --public K.pub --secret K.key [--force]
      Make a new key pair in minisign's file formats. The secret key file is
      NOT encrypted (Debian's minisign uses it with -W): keep it where only
      the publisher can read it. It is written with mode 0600; existing files
      are kept unless --force is given.

  sign --secret K.key (--version V | --no-version) [--trusted-comment TEXT]
       [--legacy] [--output SIG] FILE
      Sign FILE into FILE.minisig (or SIG). The signature is prehashed
      (BLAKE2b-512) unless --legacy is given. The trusted comment defaults to
      minisign's "timestamp:N<TAB>file:NAME[<TAB>hashed]"; --version V adds
      the field "version:V", which binds the signature to that release, so
      that a feed cannot announce it as another version. A signature without
      it (--no-version) can be served as any version, and builds made with
      ORVANE_REQUIRE_SIGNED_VERSION refuse it.
      Reads unencrypted secret keys (from keygen or `minisign -G -W`).

  verify --public K.pub [--signature S] [--version V] FILE
      Check FILE and its signature (S, default FILE.minisig) exactly as the
      shell checks a downloaded archive; --version V is the version a feed
      announces for it. Exit 0 when valid, 1 with the shell's error text.

  pack APP_FOLDER OUT.tar.gz
      Pack the app folder into a gzip-compressed tar archive whose single
      top-level entry is the folder itself, as the shell unpacks it. The
      folder must carry the app-identifier marker that `cmake --install`
      writes, naming this build's identifier. Set-user-ID and set-group-ID
      files (whose bits the shell's installation drops) and links that point
      outside the folder (which it refuses) are refused here already.

  install [--program NAME] [--public K.pub [--signature S] [--version V]]
          ARCHIVE APP_FOLDER
      Install ARCHIVE over APP_FOLDER with the shell's own installation code,
      exactly as the shell installs a verified update over itself. With
      --public, the archive's signature is first checked as verify checks it,
      and nothing is installed unless it holds; without, the signature is not
      checked (see verify). APP_FOLDER must carry the
      marker; the archive must hold the program NAME (default orvane) and
      the marker. It never asks for rights: it installs only where the user
      running it may write. Exit 0 when installed, 1 with the shell's error
      text; the app folder is unchanged on any failure.

  manifest --version V [--notes TEXT] [--pub-date RFC3339] [--allow-unversioned]
           --platform KEY=URL,SIGFILE ...
      Write the release feed's latest.json to standard output: one entry per
      --platform (KEY like linux-x86_64-app, darwin-aarch64-app; URL the
      archive's https address; SIGFILE its .minisig). pub_date defaults to
      now. Every part is checked with the shell's own readers. Each signature
      must name V (sign --version V). --allow-unversioned also takes
      signatures that name no version (sign --no-version, or minisign's own):
      a feed can then serve that archive as any version, an old one among
      them, and builds made with ORVANE_REQUIRE_SIGNED_VERSION (the default)
      refuse it anyway.

  pubkey K.pub
      Print the public key as the build setting ORVANE_UPDATE_PUBKEY takes it:
      standard base64 of the whole key file.

  check-feed --feed URL --current VERSION --os OS --arch ARCH [--kind KIND]
             [--ca CA.pem] [--public K.pub]
      Read a release feed exactly as a shell of VERSION on OS-ARCH does (it
      tries OS-ARCH-KIND, KIND defaulting to "app", then OS-ARCH) and print
      the update it would take, or "no update". With --public it also
      downloads the archive and verifies it as the shell does. --ca trusts
      the certificates in CA.pem besides the system's. Exit 0 for an update
      or no update, 1 with the shell's error text.

  help [COMMAND]
      Show this text (also --help).

  --version
      Print the version of the shell this tool belongs to.

Exit status: 0 success, 1 failure, 2 wrong usage.
)";

// The words after the command name, sorted by main. Values are kept per option in the order given,
// because manifest reads each --platform; the other lookups go through value().
struct Args {
    std::map<std::string, std::vector<std::string>> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;

    // The last occurrence wins: "--version 1.0.0 --version 1.1.0" gives 1.1.0. back() needs no
    // check for an empty list, since main creates an entry only by pushing a value into it.
    std::optional<std::string> value(const std::string& name) const {
        auto it = values.find(name);
        if (it == values.end()) {
            return std::nullopt;
        }
        return it->second.back();
    }
    bool flag(const std::string& name) const { return flags.contains(name); }
};

// What main needs to check a command line before it calls run. The names in required must also
// stand in valued: main looks for them among the values only, so a required switch would be
// reported as missing even when given.
struct Command {
    std::string_view name;
    std::set<std::string> valued;    // options that take a value
    std::set<std::string> switches;  // options without one
    std::set<std::string> required;
    std::size_t min_positional;
    std::size_t max_positional;
    int (*run)(const Args&);
};

// Logs the message and returns the status for wrong usage, so that a command can end with "return
// usage(...)". Use failure() instead when the command line was well formed but the work could not
// be done.
int usage(std::string_view message) {
    diagnostics::log_line("orvane-release: " + std::string(message) + "; see orvane-release help");
    return USAGE;
}

int failure(const Error& error) {
    diagnostics::log_line(error.message);
    return FAILED;
}

int keygen(const Args& args) {
    // Dereferenced without a test because main has already refused a command line that lacks an
    // option listed as required; the same holds for the other commands' required options.
    const fs::path public_file = *args.value("--public");
    const fs::path secret_file = *args.value("--secret");
    const bool force = args.flag("--force");
    // A link counts as a file, wherever it points.
    const auto present = [](const fs::path& file) {
        std::error_code error;
        // symlink_status looks at the link itself, so a dangling link is present too. So is a path
        // whose status cannot be read for another reason than absence: in doubt, nothing is
        // overwritten without --force.
        return fs::symlink_status(file, error).type() != fs::file_type::not_found;
    };
    // Both paths are looked at before anything is generated or written, so an old public key alone
    // is enough to stop the run with no new secret key on disk.
    if (!force && (present(public_file) || present(secret_file))) {
        return failure({ErrorKind::Io, "A key file already exists; use --force to replace it"});
    }
    const auto existing = force ? storage::Existing::Replace : storage::Existing::Keep;
    auto keys = release::generate_keys();
    if (!keys) {
        return failure(keys.error());
    }
    // The secret key goes first: if it cannot be written, no public key is published without its
    // counterpart. If only the public key fails, the new secret file stays, and a repeated run
    // needs --force.
    if (auto done = storage::write_file_aside(secret_file, keys->secret_text, 0600, existing);
        !done) {
        return failure(done.error());
    }
    if (auto done = storage::write_file_aside(public_file, keys->public_text, 0644, existing);
        !done) {
        return failure(done.error());
    }
    std::cout << "Public key:  " << public_file.string()
              << "\nSecret key:  " << secret_file.string()
              << " (not encrypted)\nBuild setting ORVANE_UPDATE_PUBKEY="
              << updates::minisign::base64_encode(keys->public_text) << '\n';
    return OK;
}

// Signs in memory and writes the signature file only at the end, so a bad key, version or input
// leaves no output behind. The release version is not a separate input to the signing: it travels
// as a field of the trusted comment.
int sign(const Args& args) {
    const fs::path file = args.positional[0];
    auto key_text = storage::read_file(*args.value("--secret"));
    if (!key_text) {
        return failure(key_text.error());
    }
    auto key = release::parse_secret_key(*key_text);
    if (!key) {
        return failure(key.error());
    }
    auto data = release::MappedFile::open(file);
    if (!data) {
        return failure(data.error());
    }
    const bool legacy = args.flag("--legacy");
    // The default comment names the file without its folder: signing dist/app.tar.gz records
    // app.tar.gz.
    std::string comment =
        args.value("--trusted-comment")
            .value_or(release::default_trusted_comment(
                file.filename().string(), legacy, static_cast<std::int64_t>(std::time(nullptr))));
    auto version = args.value("--version");
    // The two sides are equal when both options are given (true, true) or neither is (false,
    // false), so this one test enforces exactly one of them. The message then depends on which
    // case it was.
    if (version.has_value() == args.flag("--no-version")) {
        return usage(version ? "sign takes --version or --no-version, not both"
                             : "sign needs --version V (the release the signature is for) or "
                               "--no-version");
    }
    if (version) {
        // The parse only rejects a malformed version; the field below carries the text as it was
        // typed.
        auto parsed = updates::parse_version(*version);
        if (!parsed) {
            return failure(
                {ErrorKind::Invalid, "invalid value for `version`: " + parsed.error().message});
        }
        // Added to a custom --trusted-comment as well as to the default one. The leading tab
        // separates it from the fields before: "file:app.tar.gz" becomes
        // "file:app.tar.gz<TAB>version:1.4.0".
        comment += "\tversion:" + *version;
    }
    auto signature = release::sign(*key, data->bytes(), comment, legacy);
    if (!signature) {
        return failure(signature.error());
    }
    const fs::path out = args.value("--output").value_or(file.string() + ".minisig");
    if (auto done = storage::write_file_aside(out, *signature, 0644); !done) {
        return failure(done.error());
    }
    std::cout << "Signed " << file.string() << " into " << out.string() << '\n';
    return OK;
}

// FILE's signature (S, default FILE.minisig) checked as the shell checks a
// downloaded archive: the trusted comment when it is valid.
Result<std::string> check_signature(const Args& args, const fs::path& file,
                                    std::span<const std::uint8_t> data) {
    // The suffix is added to the full path, so the signature of dist/app.tar.gz is looked for
    // beside it as dist/app.tar.gz.minisig.
    const fs::path signature_file = args.value("--signature").value_or(file.string() + ".minisig");
    auto key_text = storage::read_file(*args.value("--public"));
    if (!key_text) {
        return std::unexpected(key_text.error());
    }
    auto signature_text = storage::read_file(signature_file);
    if (!signature_text) {
        return std::unexpected(signature_text.error());
    }
    // The shell receives both files as base64 text and compares the signed
    // version with the feed's version as it printed it again: take the
    // same road.
    auto version = args.value("--version");
    // A version that does not parse is passed on as typed, which leaves the verdict on it to
    // verify_archive. No --version at all becomes nullopt there, so that no announced version is
    // given.
    if (version) {
        if (auto parsed = updates::parse_version(*version)) {
            version = parsed->text();
        }
    }
    auto valid = updates::verify_archive(
        updates::minisign::base64_encode(*key_text),
        updates::minisign::base64_encode(*signature_text), data,
        version ? std::optional<std::string_view>(*version) : std::nullopt, SIGNED_VERSION);
    if (!valid) {
        return std::unexpected(valid.error());
    }
    // Dereferenced without a test because verify_archive has just accepted the same signature
    // text. Keep this after that check: on a text that does not parse there would be no value to
    // read.
    return updates::minisign::parse_signature(*signature_text)->trusted_comment;
}

int verify(const Args& args) {
    const fs::path file = args.positional[0];
    auto data = release::MappedFile::open(file);
    if (!data) {
        return failure(data.error());
    }
    // The bytes are passed as a span, which owns nothing, so data has to stay alive until the
    // check returns.
    auto trusted_comment = check_signature(args, file, data->bytes());
    if (!trusted_comment) {
        return failure(trusted_comment.error());
    }
    std::cout << "Signature and trusted comment verified\nTrusted comment: " << *trusted_comment
              << '\n';
    return OK;
}

int pack(const Args& args) {
    if (auto done =
            release::pack(args.positional[0], args.positional[1], config::build::IDENTIFIER);
        !done) {
        return failure(done.error());
    }
    std::cout << "Packed " << args.positional[0] << " into " << args.positional[1] << '\n';
    return OK;
}

// Goes from the checks that touch least to the one step that writes: options, signature, folder,
// marker, program, then install_archive. Each failure returns at once, so a new check belongs
// before that last call.
int install(const Args& args) {
    // Without a public key there is nothing to check these two against. They are refused rather
    // than ignored, so that nobody takes an unchecked install for a verified one.
    if (!args.value("--public") && (args.value("--signature") || args.value("--version"))) {
        return usage("install takes --signature and --version only with --public");
    }
    // Opened once: the signature check and the installation both read this mapping, and the path
    // is not opened again between them.
    auto archive = release::MappedFile::open(args.positional[0]);
    if (!archive) {
        return failure(archive.error());
    }
    // As the shell does: nothing is written before the signature holds.
    if (args.value("--public")) {
        if (auto valid = check_signature(args, args.positional[0], archive->bytes()); !valid) {
            return failure(valid.error());
        }
    }
    std::error_code error;
    // Resolves links and "..", and fails if the folder does not exist, so this command cannot
    // create a new installation. With /opt/app linking to /opt/app-2, the paths below start at
    // /opt/app-2.
    const fs::path folder = fs::canonical(args.positional[1], error);
    if (error) {
        return failure({ErrorKind::Io, args.positional[1] + ": " + error.message()});
    }
    // Checks the very folder that was named, before locate_app is asked to find the app from the
    // program's path.
    if (auto marked = updates::check_marker(folder, config::build::IDENTIFIER); !marked) {
        return failure(marked.error());
    }
    const fs::path program =
        folder / args.value("--program").value_or(std::string(release::PROGRAM_FILE));
    auto target = updates::locate_app(program, config::build::IDENTIFIER);
    if (!target) {
        return failure(target.error());
    }
    // A version the signature was checked for is recorded as the shell
    // records the releases it installs.
    if (auto installed =
            updates::install_archive(archive->bytes(), *target, args.value("--version"));
        !installed) {
        return failure(installed.error());
    }
    // Prints the folder locate_app settled on, which can differ from the argument as typed, for
    // example when that was a link.
    std::cout << "Installed " << args.positional[0] << " into " << target->folder.string() << '\n';
    return OK;
}

int manifest(const Args& args) {
    std::vector<release::PlatformArg> platforms;
    // at() cannot throw here, because main requires --platform. A text that does not parse is
    // wrong usage (status 2), while an entry that release::manifest turns down is a failure
    // (status 1).
    for (const auto& text : args.values.at("--platform")) {
        auto platform = release::parse_platform_arg(text);
        if (!platform) {
            return usage(platform.error().message);
        }
        platforms.push_back(std::move(*platform));
    }
    // The feed's signatures name their version whatever this build asks of
    // them: a feed outlives the build that made it.
    const auto rule = args.flag("--allow-unversioned") ? updates::minisign::SignedVersion::Optional
                                                       : updates::minisign::SignedVersion::Required;
    auto json = release::manifest(*args.value("--version"), args.value("--notes"),
                                  args.value("--pub-date"), platforms, rule);
    if (!json) {
        return failure(json.error());
    }
    // Nothing reaches standard output before the whole document is made, so a failed run leaves a
    // redirected latest.json empty and not half written.
    std::cout << *json;
    return OK;
}

int pubkey(const Args& args) {
    auto text = storage::read_file(args.positional[0]);
    if (!text) {
        return failure(text.error());
    }
    // Checked as the shell will read the setting.
    const std::string setting = updates::minisign::base64_encode(*text);
    if (auto key = updates::minisign::decode_public_key(setting); !key) {
        return failure(key.error());
    }
    std::cout << setting << '\n';
    return OK;
}

// Fills an Updater step by step from the options, then lets read_feed and download_release work
// from it. Everything they need has to be set before read_feed: the current version, extra
// certificates, public key and platform keys.
int check_feed(const Args& args) {
    updates::Updater updater{.endpoint = *args.value("--feed")};
    // Called for its verdict alone, so that an unusable address is reported before any file is
    // read; the URL it returns is not kept.
    if (auto endpoint = updates::feed_url(updater); !endpoint) {
        return failure(endpoint.error());
    }
    auto current = updates::parse_version(*args.value("--current"));
    if (!current) {
        // A malformed version is a mistake in the command line, hence status 2; a certificate or
        // key file that cannot be read gives status 1.
        return usage("--current: " + current.error().message);
    }
    updater.current = std::move(*current);
    if (auto ca = args.value("--ca")) {
        auto pem = storage::read_file(*ca);
        if (!pem) {
            return failure(pem.error());
        }
        updater.network.extra_ca = std::move(*pem);
    }
    if (auto file = args.value("--public")) {
        auto text = storage::read_file(*file);
        if (!text) {
            return failure(text.error());
        }
        updater.pubkey = updates::minisign::base64_encode(*text);
    }
    // Built from the options and not from the machine this runs on, so a feed's entries for one
    // system can be checked on another.
    updater.platform_keys =
        updates::platform_keys(*args.value("--os"), *args.value("--arch"),
                               args.value("--kind").value_or(std::string(updates::BUNDLE_KIND)));
    auto release = updates::read_feed(updater);
    if (!release) {
        return failure(release.error());
    }
    // Two layers: the outer result says whether the feed could be read, the inner one whether it
    // offers a release to take. "No update" is therefore a success with status 0.
    if (!*release) {
        std::cout << "no update\n";
        return OK;
    }
    const auto& r = **release;
    std::cout << "version: " << r.version << "\nurl: " << r.url << '\n';
    if (r.pub_date) {
        std::cout << "pub_date: " << *r.pub_date << '\n';
    }
    if (r.notes) {
        std::cout << "notes: " << *r.notes << '\n';
    }
    // The download runs only when the updater holds a key, which --public supplies. The archive is
    // measured and then dropped, not saved or installed.
    if (!updater.pubkey.empty()) {
        auto archive = updates::download_release(updater, r);
        if (!archive) {
            return failure(archive.error());
        }
        std::cout << "archive: " << archive->size() << " bytes, signature verified\n";
    }
    return OK;
}

// The table main checks each command line against. Columns follow the fields of Command: name,
// valued options, switches, required options, fewest and most arguments, function. Rules that join
// several options cannot be written here: sign and install test theirs themselves, which is why
// sign requires only --secret and install nothing.
const std::vector<Command>& commands() {
    // Static, so the pointer main takes to an entry stays valid while the command runs.
    static const std::vector<Command> all = {
        {"keygen", {"--public", "--secret"}, {"--force"}, {"--public", "--secret"}, 0, 0, keygen},
        {"sign",
         {"--secret", "--trusted-comment", "--version", "--output"},
         {"--legacy", "--no-version"},
         {"--secret"},
         1,
         1,
         sign},
        {"verify", {"--public", "--signature", "--version"}, {}, {"--public"}, 1, 1, verify},
        {"pack", {}, {}, {}, 2, 2, pack},
        {"install", {"--program", "--public", "--signature", "--version"}, {}, {}, 2, 2, install},
        {"manifest",
         {"--version", "--notes", "--pub-date", "--platform"},
         {"--allow-unversioned"},
         {"--version", "--platform"},
         0,
         0,
         manifest},
        {"pubkey", {}, {}, {}, 1, 1, pubkey},
        {"check-feed",
         {"--feed", "--current", "--os", "--arch", "--kind", "--ca", "--public"},
         {},
         {"--feed", "--current", "--os", "--arch"},
         0,
         0,
         check_feed},
    };
    return all;
}

}  // namespace

// Handles help and --version first, then finds the command, sorts the remaining words into Args
// and checks them against its table entry. A command runs only after all of that has passed, so it
// may rely on its required options and argument count.
int main(int argc, char** argv) {
    std::vector<std::string> argv_list(argv + 1, argv + argc);
    // Running without a command is an error, so the help goes to standard error with status 2;
    // when asked for, it goes to standard output with status 0.
    if (argv_list.empty()) {
        std::cerr << HELP;
        return USAGE;
    }
    const std::string name = argv_list[0];
    // Words after help are not looked at: "help sign" prints the same full text.
    if (name == "help" || name == "--help" || name == "-h") {
        std::cout << HELP;
        return OK;
    }
    // Means the tool's own version only as the first word. In "sign --version 1.4.0" it is an
    // option of sign.
    if (name == "--version") {
        std::cout << "orvane-release (Orvane) " << config::build::VERSION << '\n';
        return OK;
    }
    const Command* command = nullptr;
    for (const auto& c : commands()) {
        if (c.name == name) {
            command = &c;
        }
    }
    if (!command) {
        return usage("unknown command " + name);
    }
    Args args;
    bool options_done = false;
    for (std::size_t i = 1; i < argv_list.size(); ++i) {
        std::string arg = argv_list[i];
        // A lone "-" is an ordinary argument, and so is every word after "--": a file called -x
        // can be given as "-- -x".
        if (options_done || !arg.starts_with("-") || arg == "-") {
            args.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Ends the run before the required options are checked, so "sign --help" works without
        // --secret.
        if (arg == "--help" || arg == "-h") {
            std::cout << HELP;
            return OK;
        }
        std::optional<std::string> inline_value;
        // Splits at the first "=" only, so "--platform=linux-x86_64-app=URL,SIGFILE" keeps
        // "linux-x86_64-app=URL,SIGFILE" as its value.
        if (auto eq = arg.find('='); eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        // A switch takes no value: "--force=yes" matches neither this branch nor the next and is
        // refused as an unknown option.
        if (command->switches.contains(arg) && !inline_value) {
            args.flags.insert(arg);
        } else if (command->valued.contains(arg)) {
            // Only a missing word is an error; "--notes=" is accepted and gives an empty value.
            if (!inline_value && i + 1 == argv_list.size()) {
                return usage(arg + " needs a value");
            }
            // ++i consumes the next word whatever it looks like, so in "--output --legacy" the
            // output file is named --legacy and the switch is not set.
            args.values[arg].push_back(inline_value ? *inline_value : argv_list[++i]);
        } else {
            return usage("unknown option " + arg + " for " + name);
        }
    }
    // The set is sorted, so the alphabetically first missing option is named: a bare "manifest"
    // reports --platform before --version.
    for (const auto& option : command->required) {
        if (!args.values.contains(option)) {
            return usage(name + " needs " + option);
        }
    }
    // The commands index positional without testing its size, so these bounds must cover every
    // index they use: pack reads [0] and [1] and has 2 as its minimum.
    if (args.positional.size() < command->min_positional ||
        args.positional.size() > command->max_positional) {
        return usage("wrong number of arguments for " + name);
    }
    return command->run(args);
}
