#include "updates/gzip.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace orvane::updates {
namespace {

// 16 + the largest window: a gzip wrapper, and no other.
constexpr int GZIP_ONLY = 16 + MAX_WBITS;
// The longest extra field a gzip header can hold.
constexpr std::size_t MAX_EXTRA_BYTES = 0xffff;

std::unexpected<Error> truncated() {
    return fail(ErrorKind::Archive, "the archive is truncated: its compressed data ends early");
}

std::unexpected<Error> damaged(std::string_view reason) {
    return fail(ErrorKind::Archive,
                "the archive's compressed data is damaged: " + std::string(reason));
}

std::unexpected<Error> out_of_memory() {
    return fail(ErrorKind::Platform, "there is not enough memory to unpack the archive");
}

std::uint32_t little_endian_32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The member size among the extra field's subfields (identifier, length,
// data); subfields that do not add up are left to others, as gzip does.
std::optional<std::uint32_t> stated_member_size(std::span<const std::uint8_t> extra) {
    while (extra.size() >= 4) {
        const std::size_t length = extra[2] | std::size_t{extra[3]} << 8;
        if (extra.size() - 4 < length) {
            break;
        }
        if (extra[0] == MEMBER_SIZE_FIELD[0] && extra[1] == MEMBER_SIZE_FIELD[1] && length == 4) {
            return little_endian_32(extra.subspan(4));
        }
        extra = extra.subspan(4 + length);
    }
    return std::nullopt;
}

}  // namespace

GzipStream::GzipStream(std::span<const std::uint8_t> input, std::uint64_t max_output)
    : input_(input),
      max_output_(max_output),
      extra_(MAX_EXTRA_BYTES),
      buffer_(INFLATE_BUFFER_BYTES) {
    const int status = inflateInit2(&zlib_, GZIP_ONLY);
    if (status != Z_OK) {
        failure_ = status == Z_MEM_ERROR
                       ? out_of_memory().error()
                       : Error{ErrorKind::Archive, "cannot start the gzip decoder"};
        return;
    }
    zlib_started_ = true;
    start_member();
}

GzipStream::~GzipStream() {
    if (zlib_started_) {
        inflateEnd(&zlib_);
    }
}

// zlib reads the member's header into header_ as it decodes: the extra
// field whole, since the size may be any of its subfields.
void GzipStream::start_member() {
    member_start_ = position();
    header_ = gz_header{};
    header_.extra = extra_.data();
    header_.extra_max = static_cast<uInt>(extra_.size());
    inflateGetHeader(&zlib_, &header_);
}

// At the end of a member, whose CRC and length zlib has checked: the stream
// ends there, or the next member starts right after it.
Result<void> GzipStream::end_member() {
    const std::size_t end = position();
    const std::size_t member = end - member_start_;
    const std::size_t after = input_.size() - end;
    // zlib leaves `extra` null for a header without the field.
    std::optional<std::uint32_t> stated;
    if (header_.extra) {
        stated = stated_member_size(
            {extra_.data(), std::min<std::size_t>(header_.extra_len, extra_.size())});
    }
    // A size that ends at or beyond the archive's end is no member's.
    if (stated && *stated >= member + after) {
        stated.reset();
    }
    if (!stated) {
        if (after > 0) {
            return fail(ErrorKind::Archive,
                        "the archive has data after the end of its compressed data");
        }
        ended_ = true;
        return {};
    }
    if (*stated > member) {
        return damaged("a member ends before the size in its header");
    }
    if (*stated < member) {
        return damaged("a member runs past the size in its header");
    }
    inflateReset(&zlib_);
    start_member();
    return {};
}

Result<std::span<const std::uint8_t>> GzipStream::next() {
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (ended_) {
        return std::span<const std::uint8_t>{};
    }
    const auto stop = [&](std::unexpected<Error> error) {
        failure_ = error.error();
        return error;
    };
    zlib_.next_out = buffer_.data();
    zlib_.avail_out = static_cast<uInt>(buffer_.size());
    const auto produced = [&] { return buffer_.size() - zlib_.avail_out; };
    while (zlib_.avail_out > 0 && !ended_) {
        // zlib counts its input in 32 bits; a larger archive is fed in parts.
        if (zlib_.avail_in == 0 && fed_ < input_.size()) {
            const std::size_t part =
                std::min<std::size_t>(input_.size() - fed_, std::numeric_limits<uInt>::max());
            zlib_.next_in = const_cast<Bytef*>(input_.data() + fed_);
            zlib_.avail_in = static_cast<uInt>(part);
            fed_ += part;
        }
        const uInt in_before = zlib_.avail_in;
        const uInt out_before = zlib_.avail_out;
        const int status = inflate(&zlib_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            if (auto next = end_member(); !next) {
                return stop(std::unexpected(next.error()));
            }
            // A block ends with its member: the reader has all of it before
            // the next member's header is read, and any fault there.
            if (produced() > 0) {
                break;
            }
        } else if (status == Z_DATA_ERROR) {
            return stop(damaged(zlib_.msg ? zlib_.msg : "invalid data"));
        } else if (status == Z_MEM_ERROR) {
            return stop(out_of_memory());
        } else if (zlib_.avail_in == 0 && fed_ == input_.size()) {
            // The input ends inside the stream. What was decoded before
            // goes to the reader first, so that the failure comes in its
            // place in the stream, with the next call.
            if (produced() > 0) {
                break;
            }
            return stop(truncated());
        } else if (zlib_.avail_in == in_before && zlib_.avail_out == out_before) {
            return stop(damaged("the decoder stopped without reaching its end"));
        }
    }
    total_ += produced();
    if (total_ > max_output_) {
        return stop(fail(ErrorKind::Archive, "the archive unpacks to more than " +
                                                 std::to_string(max_output_) + " bytes"));
    }
    return std::span<const std::uint8_t>(buffer_.data(), produced());
}

}  // namespace orvane::updates
