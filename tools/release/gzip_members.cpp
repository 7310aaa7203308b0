/*
 * Cuts a tar stream into pieces of MEMBER_TAR_BYTES and writes each to a file descriptor as a gzip
 * member that states its own size. write() gathers bytes in tar_ and hands over to write_member()
 * each time the buffer fills. finish() has to be the last call, since the destructor frees only
 * the deflate state and does not write buffered bytes. All members share one z_stream, reset
 * before each, so that none depends on the data of another.
 */
#include "gzip_members.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "diagnostics/diagnostics.hpp"
#include "updates/gzip.hpp"

namespace orvane::release {
namespace {

// The header up to its extra field, whose one subfield is the member size:
// deflate, no name or time, written on Unix (as libarchive and gzip write it).
constexpr std::uint8_t EXTRA = 0x04;
constexpr std::uint8_t UNIX = 3;
constexpr std::size_t SIZE_SUBFIELD_BYTES = 2 + 2 + 4;
// 10 fixed bytes, 2 for the extra field's length and 8 for the subfield (id 2, length 2, size 4)
// make 20, the offset where the deflate data starts.
constexpr std::size_t HEADER_BYTES = 10 + 2 + SIZE_SUBFIELD_BYTES;

void put_le16(std::uint8_t* out, std::uint32_t value) {
    out[0] = value & 0xff;
    out[1] = (value >> 8) & 0xff;
}

void put_le32(std::uint8_t* out, std::uint32_t value) {
    put_le16(out, value & 0xffff);
    put_le16(out + 2, value >> 16);
}

}  // namespace

GzipMembers::GzipMembers(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
    // Raw deflate at zlib's default level, the level libarchive's gzip uses.
    deflateInit2(&deflate_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    tar_.reserve(MEMBER_TAR_BYTES);
}

GzipMembers::~GzipMembers() {
    deflateEnd(&deflate_);
}

Result<void> GzipMembers::write(std::span<const std::uint8_t> tar) {
    while (!tar.empty()) {
        // Takes only what still fits: with 1,000,000 bytes buffered and 100,000 arriving, 48,576
        // complete this member and 51,424 start the next.
        const std::size_t part = std::min(tar.size(), MEMBER_TAR_BYTES - tar_.size());
        tar_.insert(tar_.end(), tar.begin(), tar.begin() + static_cast<std::ptrdiff_t>(part));
        tar = tar.subspan(part);
        if (tar_.size() == MEMBER_TAR_BYTES) {
            if (auto written = write_member(); !written) {
                return written;
            }
        }
    }
    return {};
}

Result<void> GzipMembers::finish() {
    // An empty stream still gets one member, so the output is valid gzip; a stream that ended
    // exactly on a member boundary gets nothing more.
    if (!tar_.empty() || !wrote_member_) {
        return write_member();
    }
    return {};
}

Result<void> GzipMembers::write_member() {
    deflateReset(&deflate_);
    // deflateBound gives the worst case, so a single deflate call with Z_FINISH has room to reach
    // the end of the stream.
    member_.resize(HEADER_BYTES + deflateBound(&deflate_, tar_.size()) +
                   updates::GZIP_TRAILER_BYTES);
    deflate_.next_in = tar_.data();
    deflate_.avail_in = static_cast<uInt>(tar_.size());
    deflate_.next_out = member_.data() + HEADER_BYTES;
    deflate_.avail_out = static_cast<uInt>(member_.size() - HEADER_BYTES);
    if (deflate(&deflate_, Z_FINISH) != Z_STREAM_END) {
        return fail(ErrorKind::Archive,
                    path_.string() + ": the tar stream could not be compressed");
    }
    const std::size_t size = HEADER_BYTES + deflate_.total_out + updates::GZIP_TRAILER_BYTES;
    member_.resize(size);

    // The header is filled in last because it holds the size of the whole member, known only after
    // compression: 1,000 deflate bytes give 20 + 1,000 + 8 = 1,028.
    std::uint8_t* header = member_.data();
    const std::uint8_t start[10] = {0x1f, 0x8b, Z_DEFLATED, EXTRA, 0, 0, 0, 0, 0, UNIX};
    std::copy(std::begin(start), std::end(start), header);
    put_le16(header + 10, SIZE_SUBFIELD_BYTES);
    header[12] = updates::MEMBER_SIZE_FIELD[0];
    header[13] = updates::MEMBER_SIZE_FIELD[1];
    put_le16(header + 14, 4);
    put_le32(header + 16, static_cast<std::uint32_t>(size));
    std::uint8_t* trailer = member_.data() + size - updates::GZIP_TRAILER_BYTES;
    put_le32(trailer,
             static_cast<std::uint32_t>(crc32(0, tar_.data(), static_cast<uInt>(tar_.size()))));
    put_le32(trailer + 4, static_cast<std::uint32_t>(tar_.size()));

    // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
    for (std::size_t written = 0; written < size;) {
        const ssize_t n = ::write(fd_, member_.data() + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(ErrorKind::Io, path_.string() + ": " + diagnostics::errno_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    tar_.clear();
    wrote_member_ = true;
    return {};
}

}  // namespace orvane::release
