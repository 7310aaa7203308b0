// Unpacking an update archive: a gzip-compressed tar archive whose single
// top-level folder holds the app. Its contents land in an empty extraction
// folder, and nothing can land anywhere else: the archive is signed, but an
// unpacker that trusts its paths turns one leaked signing key, or one bug in
// the packing, into files planted anywhere the member can write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "result.hpp"

namespace orvane::updates {

struct UnpackLimits {
    // Every entry counts: folders, files and links.
    std::uint64_t max_entries;
    // The sum of the files' sizes as their headers announce them, checked
    // at each header, so an oversized file is refused before its data is
    // decompressed.
    std::uint64_t max_unpacked_bytes;
};

// A Linux app folder is a program and its icons, a few thousand files with a
// bundled runtime; a macOS bundle with frameworks and localisations about the
// same. The download is capped at 256 MiB, and programs compress to about a
// third: a gigabyte leaves room for any real release and stops a bomb.
inline constexpr UnpackLimits UNPACK_LIMITS{
    .max_entries = 20'000,
    .max_unpacked_bytes = std::uint64_t{1} << 30,
};
// Tar headers, long-name and pax records and the padding to 512-byte blocks
// around each entry; the decompressed stream may hold at most this much per
// entry beyond the files' data.
inline constexpr std::uint64_t METADATA_BYTES_PER_ENTRY = 8 * 1024;
// After its end-of-archive marker, tar pads to a whole record (10 KiB by
// default); anything longer is not padding.
inline constexpr std::uint64_t MAX_BYTES_AFTER_END = 1024 * 1024;
// Paths with more components than this below the top folder are no app's
// layout, and removing such a tree would hold a descriptor per level.
inline constexpr std::size_t MAX_PATH_DEPTH = 64;

enum class EntryType { Folder, File, Link };

struct UnpackedEntry {
    EntryType type;
    std::uint32_t mode;  // permission bits as written (set-uid, set-gid and sticky removed)
};

struct Unpacked {
    std::string top;  // the name of the archive's top-level folder
    // By path below the top folder ("lib/liborvane.so"), '/'-separated;
    // folders made for entries without their own entry included.
    std::map<std::string, UnpackedEntry> entries;
};

// Unpacks the archive into the empty folder open at folder_fd, dropping the
// first component of every path. Refused, each with an error naming the
// entry: absolute paths and "..", a second top-level folder, links whose
// target leaves the folder, paths through a link, hard links to anything
// but a file earlier in the archive, devices, FIFOs and any other special
// file (tar has no type for sockets), a path given twice, and archives
// beyond the limits; a damaged, truncated or over-long gzip stream fails
// too. The folder then holds what was written so far: the caller removes it.
// Success comes only once everything written is on disk (each file's data,
// size and mode, each folder's names and mode, the links, the folder at
// folder_fd itself), each flushed once and nothing else with it: no other
// program's unwritten data is forced out. A power loss after the return
// finds the folder as unpacked; its own name in its parent is the caller's.
Result<Unpacked> unpack(std::span<const std::uint8_t> archive, int folder_fd,
                        const UnpackLimits& limits = UNPACK_LIMITS);

}  // namespace orvane::updates
