// The update archive's gzip layer, decoded block by block as the tar reader
// asks for it.
//
// zlib's inflate reads each member's header, decodes its data and checks
// its CRC and length; libarchive then reads only the tar stream inside (its
// own gzip filter, in the version Debian 12 ships, reports success for an
// archive whose CRC is wrong).
//
// A release may come as several gzip members one after another, which gzip
// reads as one stream. Each member but the last gives its own size in
// bytes, header and trailer included, in a subfield of its header's extra
// field (MEMBER_SIZE_FIELD, four bytes, little-endian), as our packer writes
// every member. A size must match where its member really ends, and a
// member without one (or with one beyond the archive's end) is the last:
// anything after it fails the archive. So an archive reads one way only,
// and bytes appended to a whole one are refused, never unpacked.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "result.hpp"

namespace orvane::updates {

inline constexpr std::array<std::uint8_t, 2> MEMBER_SIZE_FIELD{'M', 'S'};
inline constexpr std::size_t GZIP_TRAILER_BYTES = 8;  // the CRC-32 and length
// The decompressed stream reaches the reader in blocks of at most this size.
inline constexpr std::size_t INFLATE_BUFFER_BYTES = 32 * 1024;

// The decompressed stream of a whole archive, member after member: blocks,
// then the end or the first failure in the stream, and nothing beyond the
// output limit.
class GzipStream {
public:
    // `input` must outlive the stream.
    GzipStream(std::span<const std::uint8_t> input, std::uint64_t max_output);
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    ~GzipStream();

    bool ended() const { return ended_; }

    // The next decompressed block, valid until the next call; empty once the
    // stream has ended.
    Result<std::span<const std::uint8_t>> next();

private:
    void start_member();
    Result<void> end_member();
    // Where zlib has read up to in the input.
    std::size_t position() const { return fed_ - zlib_.avail_in; }

    std::span<const std::uint8_t> input_;
    std::size_t fed_ = 0;           // the bytes of input handed to zlib so far
    std::size_t member_start_ = 0;  // where the member being decoded starts
    const std::uint64_t max_output_;
    z_stream zlib_{};
    bool zlib_started_ = false;
    gz_header header_{};  // the member's header, as zlib read it
    std::vector<std::uint8_t> extra_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t total_ = 0;
    bool ended_ = false;
    std::optional<Error> failure_;
};

}  // namespace orvane::updates
