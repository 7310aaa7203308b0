// Installing update archives that the tests write themselves, entry by
// entry with libarchive or damaged after gzip: hostile archives are refused
// with their message while the installed app stays byte for byte as it
// was, modes keep their permission bits only, unpacking stops at its caps,
// the gzip layer is read whole and in members that give their sizes, and
// the installation's lock is the installer's own.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <zlib.h>

#include <optional>
#include <random>

#include "app_folder.hpp"
#include "bytes.hpp"
#include "storage/file_descriptor.hpp"
#include "temp_folder.hpp"
#include "updates/archive.hpp"
#include "updates/install.hpp"

namespace orvane::updates {
namespace {

namespace fs = std::filesystem;
using testing::APP_AND_LOCK;
using testing::bytes;
using testing::install_target;
using testing::make_app;
using testing::names_in;
using testing::snapshot;
using testing::TempFolder;

// An app folder is accepted only when its marker file names this identifier, so the entries below
// write it and the refusal messages quote it.
const std::string IDENTIFIER(config::build::IDENTIFIER);

// ---- archives written entry by entry

struct Entry {
    std::string path;
    // The defaults describe an ordinary file that cannot be run; an entry in a test names just
    // what differs from that.
    unsigned type = AE_IFREG;
    unsigned mode = 0644;
    std::string data = {};      // a file's contents
    std::string link = {};      // a symbolic link's target
    std::string hardlink = {};  // a hard link's target, as an archive path
};

// The write callback that libarchive calls with each chunk. The client pointer is the output
// string, and returning the full length says that the whole chunk was taken.
la_ssize_t append(archive*, void* out, const void* data, std::size_t length) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), length);
    return static_cast<la_ssize_t>(length);
}

// An uncompressed tar stream of the entries, with its end-of-archive marker
// when `end` is set.
std::string tar(const std::vector<Entry>& entries, bool end = true) {
    std::string out;
    archive* writer = archive_write_new();
    // This format adds extended headers only where the plain tar fields are not enough, for
    // example for a very long path. The test of the output cap at the end relies on that.
    archive_write_set_format_pax_restricted(writer);
    // Turns off output blocking. Otherwise the stream would be padded to a full record, and
    // removing the last 1024 bytes below would take away padding and leave the marker.
    archive_write_set_bytes_per_block(writer, 0);
    archive_write_open(writer, &out, nullptr, append, nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        // Takes the set-uid and set-gid bits as well as the ordinary permissions, which lets a
        // test write modes such as 04755.
        archive_entry_set_perm(entry, e.mode);
        if (!e.link.empty()) {
            archive_entry_set_symlink(entry, e.link.c_str());
        }
        if (!e.hardlink.empty()) {
            archive_entry_set_hardlink(entry, e.hardlink.c_str());
        }
        // A tar header states the size before the data follows, so it has to be set first. A hard
        // link entry has no data of its own and gets no size.
        if (e.type == AE_IFREG && e.hardlink.empty()) {
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK)
            << e.path << ": " << archive_error_string(writer);
        if (!e.data.empty()) {
            archive_write_data(writer, e.data.data(), e.data.size());
        }
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // Without the marker the stream is still open, so a hand-written header can follow as one more
    // entry.
    if (!end) {
        out.resize(out.size() - 1024);  // the two zero blocks of the marker
    }
    return out;
}

// One piece of raw deflate data that needs nothing before it and ends on a
// byte boundary: pieces can be laid end to end.
std::string deflate_piece(std::string_view data, int flush = Z_FULL_FLUSH) {
    z_stream stream{};
    // Negative window bits ask for raw deflate, without zlib's own header and checksum; the
    // callers write the gzip header and trailer themselves.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // `deflate` is called just once, so the buffer must hold the whole result. The extra 64 bytes
    // leave room for the flush marker.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A full flush ends on a byte boundary and forgets the earlier data, which is why such a piece
    // can be repeated or followed by another. `Z_FINISH` marks the last block instead, so nothing
    // may follow it within the same member.
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Low byte first, as gzip stores its numbers: 0x01020304 becomes 04 03 02 01.
void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// gzip of `before`, `mebibytes` MiB of zero bytes, then `after`, with a
// correct CRC and length. The zeros are compressed once and repeated, so a
// stream that unpacks to gigabytes takes a moment to make.
std::string gzip(std::string_view before, std::uint64_t mebibytes = 0,
                 std::string_view after = "") {
    constexpr std::size_t MIB = 1 << 20;
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end. The flags byte is 0, so no optional fields follow.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate_piece(before);
    const std::string zeros(MIB, '\0');
    const std::string zero_piece = deflate_piece(zeros);
    const uLong zeros_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), MIB);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(before.data()), before.size());
    for (std::uint64_t i = 0; i < mebibytes; ++i) {
        out += zero_piece;
        // Joins two checksums as if the data had been read in one go, so the gigabytes of zeros
        // never have to exist in memory.
        crc = crc32_combine(crc, zeros_crc, MIB);
    }
    // Runs even when `after` is empty, because the stream needs a final block to be complete.
    out += deflate_piece(after, Z_FINISH);
    crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef*>(after.data()), after.size()),
                        static_cast<z_off_t>(after.size()));
    put_le32(out, static_cast<std::uint32_t>(crc));
    // The field holds the length modulo 2^32, and the cast does that reduction. 4097 MiB of zeros,
    // for example, add just 1048576 to it.
    put_le32(out, static_cast<std::uint32_t>(before.size() + mebibytes * MIB + after.size()));
    return out;
}

// A gzip member of `data` whose header gives the member's own size, as the
// members of a release do, off by `size_error` bytes.
std::string sized_member(std::string_view data, int size_error = 0) {
    // The fourth byte is the flags; 4 announces an extra field, which is where the size goes.
    std::string out("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\x03", 10);
    out += std::string("\x08\x00MS\x04\x00", 6);  // extra field: one subfield of 4 bytes
    const std::string deflated = deflate_piece(data, Z_FINISH);
    // At this point `out` holds 16 bytes. The total adds the 4 bytes of the size itself, the
    // deflated data and the 8 bytes of the trailer: 100 deflated bytes make a member of 128. A
    // negative `size_error` wraps in the unsigned sum and still comes out as that much less after
    // the cast.
    put_le32(out, static_cast<std::uint32_t>(out.size() + 4 + deflated.size() + 8 + size_error));
    out += deflated;
    put_le32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
    put_le32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

// The members of `stream` cut every `piece` bytes.
std::vector<std::string> members_of(std::string_view stream, std::size_t piece) {
    std::vector<std::string> members;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        // The last piece may be shorter, since `substr` stops at the end of the stream. An empty
        // stream gives no members.
        members.push_back(sized_member(stream.substr(at, piece)));
    }
    return members;
}

std::string joined(const std::vector<std::string>& members) {
    std::string out;
    for (const auto& member : members) {
        out += member;
    }
    return out;
}

// What every installable archive holds: the top folder, the program and the
// marker.
std::vector<Entry> app_entries(const std::string& top = "Orvane") {
    return {
        {.path = top + "/", .type = AE_IFDIR, .mode = 0755},
        {.path = top + "/orvane", .mode = 0755, .data = "#!/bin/sh\necho new\n"},
        {.path = top + "/app-identifier", .data = IDENTIFIER + "\n"},
        {.path = top + "/lib/", .type = AE_IFDIR, .mode = 0755},
    };
}

// The extra entries come after the valid ones, so they may refer to `lib` or to the program as
// something already unpacked.
std::string app_with(std::vector<Entry> more) {
    auto entries = app_entries();
    entries.insert(entries.end(), more.begin(), more.end());
    return gzip(tar(entries));
}

// The path must match exactly, with the trailing slash for a folder; otherwise nothing is removed
// and the archive stays installable.
std::string app_without(std::string_view path) {
    auto entries = app_entries();
    std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
    return gzip(tar(entries));
}

// A ustar header for a file of the given size, written by hand so that no
// data need follow it.
std::string ustar_header(const std::string& name, std::uint64_t size) {
    std::string header(512, '\0');
    const auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
        // Overwrites in place, so the header keeps its 512 bytes and the part of a field that the
        // text does not fill stays zero.
        header.replace(at, text.size(), text);
        (void)width;
    };
    const auto octal = [](std::uint64_t value, int digits) {
        char text[32];
        // Padded with zeros to a fixed number of octal digits. 4 GiB is 40000000000 in octal,
        // which just fills the 11 digits of the size field.
        std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(value));
        return std::string(text);
    };
    put(0, 100, name);
    put(100, 8, octal(0644, 7));
    put(108, 8, octal(0, 7));
    put(116, 8, octal(0, 7));
    put(124, 12, octal(size, 11));
    put(136, 12, octal(0, 11));
    // The checksum is defined over the header with its own field filled with spaces, so they must
    // be in place before the sum is taken and the result written over them.
    put(148, 8, "        ");
    header[156] = '0';
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    unsigned sum = 0;
    // Read as unsigned bytes; with signed ones, a byte above 127 would lower the sum.
    for (unsigned char c : header) {
        sum += c;
    }
    put(148, 8, octal(sum, 6) + std::string("\0 ", 2));
    return header;
}

TEST(InstallArchives, HostileArchivesAreRefusedAndChangeNothing) {
    const std::string valid = app_with({{.path = "Orvane/lib/data", .data = "payload"}});
    std::string blob(256 * 1024, '\0');
    // A fixed seed gives the same blob on each run. Random bytes barely compress, so the blob
    // makes up nearly the whole archive and a cut at half its size falls inside that file's data.
    std::mt19937 random(7);
    for (auto& c : blob) {
        c = static_cast<char>(random());
    }
    const std::string with_blob = app_with({{.path = "Orvane/lib/blob", .data = blob}});
    // Counts from the end, where the trailer is: 8 reaches the first byte of the CRC and 4 the
    // first byte of the length. XOR flips the given bits, so the byte is certain to change.
    const auto damaged = [](std::string archive, std::size_t from_end, char bits) {
        archive[archive.size() - from_end] ^= bits;
        return archive;
    };
    const auto cut = [](std::string archive, std::size_t keep) {
        archive.resize(keep);
        return archive;
    };
    auto bomb_entries = app_entries();
    // Ends with a header that promises a 4 GiB file. The zeros that `gzip` adds supply its
    // contents, and the one MiB beyond 4096 also gives the tar stream its zero blocks at the end.
    const std::string bomb_head =
        tar(bomb_entries, false) + ustar_header("Orvane/zeros", 4ull << 30);

    struct Case {
        const char* what;
        std::string archive;
        std::string error;
    };
    // Where an entry is at fault, the message starts with its path; faults of the archive as a
    // whole have no path. The second gzip member is refused because the first does not give its
    // size; members that do are accepted in a later test. The zeros after the end marker come to
    // 64 MiB, against the 1 MiB allowed.
    const Case cases[] = {
        {"..", app_with({{.path = "Orvane/../../evil", .data = "x"}}),
         "Orvane/../../evil: paths may not climb out with .."},
        {"absolute", app_with({{.path = "/tmp/orvane-evil", .data = "x"}}),
         "/tmp/orvane-evil: absolute paths are not allowed"},
        {"link escapes", app_with({{.path = "Orvane/lib/out", .type = AE_IFLNK, .link = "../.."}}),
         "Orvane/lib/out: the link target ../.. leaves the app folder"},
        {"absolute link", app_with({{.path = "Orvane/etc", .type = AE_IFLNK, .link = "/etc"}}),
         "Orvane/etc: the link target /etc leaves the app folder"},
        {"through an earlier link",
         app_with({{.path = "Orvane/lnk", .type = AE_IFLNK, .link = "lib"},
                   {.path = "Orvane/lnk/evil", .data = "x"}}),
         "Orvane/lnk/evil: the path goes through the link Orvane/lnk"},
        {"climbs out of another link",
         app_with({{.path = "Orvane/here", .type = AE_IFLNK, .link = "."},
                   {.path = "Orvane/up", .type = AE_IFLNK, .link = "here/.."}}),
         "Orvane/up: the link target here/.. climbs out of the link Orvane/here"},
        {"hard link outside", app_with({{.path = "Orvane/passwd", .hardlink = "/etc/passwd"}}),
         "Orvane/passwd: the hard link target /etc/passwd is not a file earlier in the archive"},
        {"hard link to a later entry",
         app_with({{.path = "Orvane/early", .hardlink = "Orvane/later"},
                   {.path = "Orvane/later", .data = "x"}}),
         "Orvane/early: the hard link target Orvane/later is not a file earlier in the archive"},
        {"character device", app_with({{.path = "Orvane/null", .type = AE_IFCHR, .mode = 0666}}),
         "Orvane/null: character devices are not allowed"},
        {"block device", app_with({{.path = "Orvane/disk", .type = AE_IFBLK, .mode = 0600}}),
         "Orvane/disk: block devices are not allowed"},
        {"FIFO", app_with({{.path = "Orvane/pipe", .type = AE_IFIFO}}),
         "Orvane/pipe: FIFOs are not allowed"},
        {"a path twice",
         app_with({{.path = "Orvane/lib/x", .data = "1"}, {.path = "Orvane/lib/x", .data = "2"}}),
         "Orvane/lib/x: the archive holds this path twice"},
        {"two top folders", app_with({{.path = "Other/orvane", .data = "x"}}),
         "Other/orvane: the archive has more than one top-level folder (Orvane and Other)"},
        {"a file at the top", gzip(tar({{.path = "orvane", .mode = 0755, .data = "x"}})),
         "orvane: the archive's top level must be a folder"},
        {"no program", app_without("Orvane/orvane"),
         "the archive has no program Orvane/orvane that can be run"},
        {"program not executable",
         gzip(tar({{.path = "Orvane/orvane", .data = "#!/bin/sh\n"},
                   {.path = "Orvane/app-identifier", .data = IDENTIFIER + "\n"}})),
         "the archive has no program Orvane/orvane that can be run"},
        {"no marker", app_without("Orvane/app-identifier"),
         "the archive has no marker Orvane/app-identifier naming " + IDENTIFIER},
        {"another app's marker",
         gzip(tar({{.path = "Orvane/orvane", .mode = 0755, .data = "x"},
                   {.path = "Orvane/app-identifier", .data = "com.example.Other\n"}})),
         "the archive has no marker Orvane/app-identifier naming " + IDENTIFIER},
        {"empty", gzip(tar({})), "the archive is empty"},
        {"not gzip", "just text, not an archive",
         "the archive's compressed data is damaged: incorrect header check"},
        {"truncated in the data", cut(with_blob, with_blob.size() / 2),
         "Orvane/lib/blob: the archive is truncated: its compressed data ends early"},
        {"truncated in the trailer", cut(valid, valid.size() - 4),
         "the archive is truncated: its compressed data ends early"},
        {"bad CRC", damaged(valid, 8, 0x01),
         "the archive's compressed data is damaged: incorrect data check"},
        {"bad length", damaged(valid, 4, 0x01),
         "the archive's compressed data is damaged: incorrect length check"},
        {"trailing garbage", valid + "garbage",
         "the archive has data after the end of its compressed data"},
        {"a second gzip member", valid + valid,
         "the archive has data after the end of its compressed data"},
        {"gzip bomb: one file of 4 GiB zeros", gzip(bomb_head, 4096 + 1),
         "Orvane/zeros: the archive unpacks to more than 1073741824 bytes"},
        {"gzip bomb: zeros after the end", gzip(tar(app_entries()), 64),
         "the archive has more than 1048576 bytes after its end-of-archive marker"},
    };

    TempFolder folder;
    const auto app = make_app(folder, "apps/Orvane", "0.1.11");
    // Taken once for the whole loop: the cases share one installed app, so a refusal that changed
    // something would show up at once and not be hidden by a fresh folder.
    const auto before = snapshot(app);
    const auto target = install_target(app);
    for (const auto& c : cases) {
        auto installed = install_archive(bytes(c.archive), target, std::nullopt);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error().message, c.error) << c.what;
        EXPECT_EQ(snapshot(app), before) << c.what;
        // Nothing but the app and its lock may remain beside it, so a refused archive leaves no
        // half-unpacked folder behind.
        EXPECT_EQ(names_in(folder / "apps"), APP_AND_LOCK) << c.what;
    }
    // The absolute path points outside the temporary folder, where the snapshots would not notice
    // a file written there.
    EXPECT_FALSE(fs::exists("/tmp/orvane-evil"));
}

TEST(InstallArchives, ModesKeepTheirPermissionBitsOnly) {
    TempFolder folder;
    const auto app = make_app(folder, "apps/Orvane", "0.1.11");
    auto entries = app_entries();
    // The first entry is the top folder, whose mode must end up on the installed app folder; it is
    // read back below as ".".
    entries[0].mode = 0750;
    entries.push_back({.path = "Orvane/helper", .mode = 04755, .data = "set-uid"});
    entries.push_back({.path = "Orvane/shared/", .type = AE_IFDIR, .mode = 02775});
    // This folder is not writable, yet the next entry is a file inside it. Its final mode
    // therefore must not stand in the way of unpacking its contents.
    entries.push_back({.path = "Orvane/sealed/", .type = AE_IFDIR, .mode = 0555});
    entries.push_back({.path = "Orvane/sealed/inside", .mode = 0400, .data = "x"});
    // The target is written as a path within the archive, top folder included, and must be a file
    // that came earlier.
    entries.push_back({.path = "Orvane/lib/again", .hardlink = "Orvane/helper"});
    const std::string archive = gzip(tar(entries));
    ASSERT_TRUE(install_archive(bytes(archive), install_target(app), std::nullopt));

    const auto mode = [&](const char* path) { return fs::status(app / path).permissions(); };
    EXPECT_EQ(mode("."), fs::perms(0750));
    EXPECT_EQ(mode("helper"), fs::perms(0755));
    EXPECT_EQ(mode("lib/again"), fs::perms(0755));
    // The second name must be a real link to the same file and not a copy, so both names also show
    // the same mode.
    EXPECT_EQ(fs::hard_link_count(app / "helper"), 2u);
    EXPECT_EQ(mode("shared"), fs::perms(0775));
    EXPECT_EQ(mode("sealed"), fs::perms(0555));
    EXPECT_EQ(mode("sealed/inside"), fs::perms(0400));
    EXPECT_EQ(mode("orvane"), fs::perms(0755));
}

// The caps, lowered so that a test reaches them with small archives.
TEST(InstallArchives, UnpackingStopsAtItsCaps) {
    // Six entries leave room for two more than the four that `app_entries` holds.
    const UnpackLimits small{.max_entries = 6, .max_unpacked_bytes = 64 * 1024};
    std::uint64_t base_bytes = 0;
    for (const auto& entry : app_entries()) {
        base_bytes += entry.data.size();
    }
    // What is left of the 65536 bytes after the program and the marker, so a file of this size
    // reaches the cap exactly.
    const std::size_t room = small.max_unpacked_bytes - base_bytes;
    std::string deep = "Orvane";
    // The loop runs once more than `MAX_PATH_DEPTH`, giving 65 levels below the top folder, which
    // is too deep whether or not the top folder is counted.
    for (std::size_t i = 0; i <= MAX_PATH_DEPTH; ++i) {
        deep += "/d";
    }
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> error;
    };
    // Both caps are inclusive: six entries and exactly 65536 bytes pass, a seventh entry or one
    // more byte fails. The message names the entry at which the cap was passed.
    const Case cases[] = {
        {"at both caps",
         app_with({{.path = "Orvane/a", .data = std::string(room, 'a')},
                   {.path = "Orvane/b/", .type = AE_IFDIR}}),
         std::nullopt},
        {"one entry too many",
         app_with({{.path = "Orvane/a/", .type = AE_IFDIR},
                   {.path = "Orvane/b/", .type = AE_IFDIR},
                   {.path = "Orvane/c/", .type = AE_IFDIR}}),
         "Orvane/c/: the archive holds more than 6 entries"},
        {"one byte too many", app_with({{.path = "Orvane/a", .data = std::string(room + 1, 'a')}}),
         "Orvane/a: the archive unpacks to more than 65536 bytes"},
        {"too deep", gzip(tar({{.path = deep, .data = "x"}})),
         deep + ": the path is more than 64 levels deep"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        // `unpack` works relative to an open directory, so the descriptor must stay open for as
        // long as the call runs. A new folder for each case keeps the files of one from getting in
        // the way of the next.
        storage::FileDescriptor into(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
        auto unpacked = unpack(bytes(c.archive), into.get(), small);
        if (!c.error) {
            EXPECT_TRUE(unpacked) << c.what << ": " << unpacked.error().message;
        } else {
            ASSERT_FALSE(unpacked) << c.what;
            EXPECT_EQ(unpacked.error().message, *c.error) << c.what;
        }
    }
}

// The gzip layer is read by zlib, header, deflate data and trailer. Faults
// that the hostile archives above do not reach are refused in zlib's words;
// a header with every optional field is read.
TEST(InstallArchives, TheGzipLayerIsReadWhole) {
    const std::string tar_bytes = tar(app_entries());
    // A stored block gives its length in 16 bits, so a longer tar stream would not fit in the
    // single block built below.
    ASSERT_LT(tar_bytes.size(), 0xffffu);
    // The tar stream as one stored deflate block, so that a byte of it can
    // be changed in place, with the trailer of the bytes as given.
    const auto stored = [](std::string_view data) {
        // One byte for a final block of the stored type. Together with the four length bytes it
        // puts 5 bytes before the data, which the offsets in the cases rely on.
        std::string out("\x01", 1);
        // The low half is the length and the high half its complement: for 0x1400 bytes,
        // 0xebff1400. zlib compares the two before it reads the data.
        put_le32(out, static_cast<std::uint32_t>(data.size() | (~data.size() & 0xffff) << 16));
        out += data;
        put_le32(out, static_cast<std::uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size())));
        put_le32(out, static_cast<std::uint32_t>(data.size()));
        return out;
    };
    const std::string plain_header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Flags: header CRC, extra field, name and comment.
    std::string full_header("\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03", 10);
    full_header += std::string{'\x04', '\0', 'a', 'b', '\0', 'c'};  // 4 bytes of extra field
    // Both strings end at a zero byte, so it is added explicitly; without it the reader would run
    // on into whatever comes next.
    full_header += std::string("orvane.tar") + '\0' + "a comment" + '\0';
    const auto header_crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(full_header.data()), full_header.size()));
    // The header's checksum is the low 16 bits of the CRC over the header bytes before it, so it
    // has to be computed after the other fields are in place.
    full_header += static_cast<char>(header_crc & 0xff);
    full_header += static_cast<char>((header_crc >> 8) & 0xff);
    const std::string with_fields = full_header + stored(tar_bytes);

    // Counts from the front, unlike `damaged` in the test above, because the faults here lie in
    // the header and the data.
    const auto changed = [](std::string archive, std::size_t at, char bits) {
        archive[at] ^= bits;
        return archive;
    };
    const std::string damaged = "the archive's compressed data is damaged: ";
    const std::string truncated = "the archive is truncated: its compressed data ends early";
    // A fixed-code block whose first symbol copies from before the start.
    const std::string too_far_back("\x03\x02\x00", 3);
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> error;
    };
    // Offset 2 is the method, where 0x0f turns 8 into 7, and offset 3 the flags. The optional name
    // starts at byte 16, so 20 bytes end in the middle of it. The changed data byte is number 600
    // of the tar stream, past the header and the 5 bytes of the block. The cut trailer keeps two
    // of the four CRC bytes.
    const Case cases[] = {
        {"a plain header", plain_header + stored(tar_bytes), std::nullopt},
        {"every optional header field", with_fields, std::nullopt},
        {"a wrong header CRC", changed(with_fields, full_header.size() - 1, 0x01),
         damaged + "header crc mismatch"},
        {"another compression method", changed(with_fields, 2, 0x0f),
         damaged + "unknown compression method"},
        {"a reserved flag", changed(with_fields, 3, 0x20), damaged + "unknown header flags set"},
        {"cut in the header's name", with_fields.substr(0, 20), truncated},
        {"cut after the magic number", with_fields.substr(0, 2), truncated},
        {"no bytes at all", "", truncated},
        {"a changed byte of the data", changed(with_fields, full_header.size() + 5 + 600, 0x01),
         damaged + "incorrect data check"},
        {"an invalid block type", plain_header + "\x07" + std::string(8, '\0'),
         damaged + "invalid block type"},
        {"a distance too far back", plain_header + too_far_back + std::string(8, '\0'),
         damaged + "invalid distance too far back"},
        {"a trailer cut in its CRC",
         (plain_header + stored(tar_bytes))
             .substr(0, plain_header.size() + 5 + tar_bytes.size() + 2),
         truncated},
        {"one byte after the member", plain_header + stored(tar_bytes) + '\0',
         "the archive has data after the end of its compressed data"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        storage::FileDescriptor into(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
        auto unpacked = unpack(bytes(c.archive), into.get());
        if (!c.error) {
            EXPECT_TRUE(unpacked) << c.what << ": " << unpacked.error().message;
        } else {
            ASSERT_FALSE(unpacked) << c.what;
            EXPECT_EQ(unpacked.error().message, *c.error) << c.what;
        }
    }
}

// A release may be cut into gzip members that give their own sizes. Cut
// into pieces of 300,000 bytes, the stream's blocks end inside members; what
// is unpacked is the stream as gzip reads it, and a size that does not match
// its member fails the archive, in its place in the stream.
TEST(InstallArchives, MembersThatGiveTheirSizesReadAsOneStream) {
    std::string blob(3 << 20, '\0');
    std::mt19937 random(11);
    for (auto& c : blob) {
        // Half of the bits are always zero, so the blob compresses to about half. The cut case
        // below relies on this: three eighths of the stream's size is then roughly three quarters
        // of the joined members, still inside the blob.
        c = static_cast<char>(random() % 16);
    }
    auto entries = app_entries();
    entries.push_back({.path = "Orvane/lib/blob", .data = blob});
    entries.push_back({.path = "Orvane/lib/last", .data = "after the blob"});
    const std::string stream = tar(entries);
    const auto members = members_of(stream, 300'000);
    // With more than ten members the middle one lies well inside the blob, which is why the
    // expected errors start with that file's path.
    ASSERT_GT(members.size(), 10u);
    const std::size_t middle = members.size() / 2;

    // Works on a copy, so one case's bad member does not reach the next.
    const auto with = [&](std::size_t index, std::string member) {
        auto changed = members;
        changed[index] = std::move(member);
        return joined(changed);
    };
    const auto piece = [&](std::size_t index) {
        // Must cut at the same 300,000 bytes as `members_of`, so that the replacement holds
        // exactly the data of the member it replaces. The view points into `stream` and copies
        // nothing.
        return std::string_view(stream).substr(index * 300'000, 300'000);
    };
    const std::string damaged = "the archive's compressed data is damaged: ";
    const std::string in_blob = "Orvane/lib/blob: ";
    struct Case {
        const char* what;
        std::string archive;
        std::optional<std::string> error;
    };
    // A member without its size can only be the last, since whatever follows it counts as data
    // after the end; a size that reaches past the archive gets the same error. After a sized
    // member the reader expects another one, so "garbage" fails there as a bad header. The last
    // member begins inside the blob, so its wrong CRC is reported under the blob's name.
    const Case cases[] = {
        {"every member sized", joined(members), std::nullopt},
        {"the last member without its size",
         with(members.size() - 1, gzip(piece(members.size() - 1))), std::nullopt},
        {"a size one byte too large", with(middle, sized_member(piece(middle), 1)),
         in_blob + damaged + "a member ends before the size in its header"},
        {"a size one byte too small", with(middle, sized_member(piece(middle), -1)),
         in_blob + damaged + "a member runs past the size in its header"},
        {"a size past the end", with(middle, sized_member(piece(middle), 1 << 30)),
         in_blob + "the archive has data after the end of its compressed data"},
        {"a member without its size, then more", with(middle, gzip(piece(middle))),
         in_blob + "the archive has data after the end of its compressed data"},
        {"cut inside a member", joined(members).substr(0, stream.size() / 8 * 3),
         in_blob + "the archive is truncated: its compressed data ends early"},
        {"a wrong CRC in the last member",
         [&] {
             auto archive = joined(members);
             // Eight bytes from the end is the first byte of the last member's CRC.
             archive[archive.size() - 8] ^= 0x01;
             return archive;
         }(),
         in_blob + damaged + "incorrect data check"},
        {"bytes after the last member", joined(members) + "garbage",
         damaged + "incorrect header check"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        storage::FileDescriptor into(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
        auto unpacked = unpack(bytes(c.archive), into.get());
        if (!c.error) {
            ASSERT_TRUE(unpacked) << c.what << ": " << unpacked.error().message;
            // The paths have no "Orvane" in them: `unpack` puts the contents of the top folder
            // straight into the given directory. The file after the blob shows that the stream was
            // still in step once the blob ended.
            EXPECT_EQ(testing::read_file(folder / "lib/blob"), blob) << c.what;
            EXPECT_EQ(testing::read_file(folder / "lib/last"), "after the blob") << c.what;
        } else {
            ASSERT_FALSE(unpacked) << c.what;
            EXPECT_EQ(unpacked.error().message, *c.error) << c.what;
        }
    }

    // A member per byte: thousands of members.
    {
        const std::string small = tar(app_entries());
        TempFolder folder;
        storage::FileDescriptor into(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
        // Tar headers, file data and the end marker are then all split at each byte, so no part of
        // the reading may count on finding a whole block in one member.
        auto unpacked = unpack(bytes(joined(members_of(small, 1))), into.get());
        ASSERT_TRUE(unpacked) << unpacked.error().message;
        EXPECT_EQ(testing::read_file(folder / "orvane"), "#!/bin/sh\necho new\n");
    }

    // The output cap counts the stream across members.
    const UnpackLimits small{.max_entries = 6, .max_unpacked_bytes = 64 * 1024};
    // The limit on the whole stream is the limit on file data plus an allowance per entry for
    // headers and names.
    const std::uint64_t cap =
        small.max_unpacked_bytes + small.max_entries * METADATA_BYTES_PER_ENTRY;
    // The name alone is twice the cap and is stored before the file's data. The stream limit is
    // therefore reached while the entry is still being read, and the error can name no path.
    const std::string long_name =
        tar({{.path = "Orvane/" + std::string(2 * cap, 'n'), .data = "x"}});
    TempFolder folder;
    storage::FileDescriptor into(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY));
    auto unpacked = unpack(bytes(joined(members_of(long_name, 4096))), into.get(), small);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().message,
              "the archive unpacks to more than " + std::to_string(cap) + " bytes");
}

// Only the installer can take the installation's lock, and only a parent
// that nobody else may rename things in takes an installation.
TEST(InstallArchives, TheLockIsTheInstallersOwnAndOthersCannotRenameTheApp) {
    TempFolder folder;
    const auto app = make_app(folder, "apps/Orvane", "0.1.11");
    const std::string archive = gzip(tar(app_entries()));
    const auto before = snapshot(app);

    // Another user can open the parent folder, and so lock it: that stops
    // nothing.
    storage::FileDescriptor parent(::open((folder / "apps").c_str(), O_RDONLY | O_DIRECTORY));
    // `LOCK_NB` makes the call fail at once if the lock is taken, instead of hanging the test. The
    // lock stays held to the end of the test, so the later installations run under it as well.
    ASSERT_EQ(::flock(parent.get(), LOCK_EX | LOCK_NB), 0);
    auto installed = install_archive(bytes(archive), install_target(app), std::nullopt);
    ASSERT_TRUE(installed) << installed.error().message;
    const fs::path lock = folder / "apps/.Orvane.install-lock";
    // Access for the owner alone keeps other users from opening the file, and without opening it
    // they cannot lock it.
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));

    // The lock file's own holder is another installation.
    storage::FileDescriptor held(::open(lock.c_str(), O_RDWR));
    // The lock belongs to the opened file, not to the process, so this second descriptor blocks
    // the installer just as another process would.
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    // Taken after the first successful installation, because the two refusals that follow must
    // leave exactly this state.
    const auto installed_once = snapshot(app);
    installed = install_archive(bytes(archive), install_target(app), std::nullopt);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
              "another installation into " + app.string() + " is under way");
    // Gives up the lock, so the next refusal can come only from the permissions of the parent
    // folder.
    held.reset();

    // Everybody may write the parent: anybody could rename the app away.
    // With the sticky bit, each user may rename only their own.
    fs::permissions(folder / "apps", fs::perms(0777));
    installed = install_archive(bytes(archive), install_target(app), std::nullopt);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
              (folder / "apps").string() + " can be written by other users");
    EXPECT_EQ(snapshot(app), installed_once);
    // The same open permissions plus the sticky bit, which is all that separates this accepted
    // case from the refused one.
    fs::permissions(folder / "apps", fs::perms(01777));
    EXPECT_TRUE(install_archive(bytes(archive), install_target(app), "1.4.0"));
    EXPECT_NE(snapshot(app), before);
    // The release passed as the last argument is recorded in the app folder, with a newline after
    // it.
    EXPECT_EQ(testing::read_file(app / "installed-release"), "1.4.0\n");
}

}  // namespace
}  // namespace orvane::updates
