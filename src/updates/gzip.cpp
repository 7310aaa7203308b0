#include "updates/gzip.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::updates {
namespace {

std::unexpected<Error> truncated() {
    return fail(ErrorKind::Archive, "The archive is truncated: its compressed data ends early");
}

std::unexpected<Error> damaged(std::string_view reason) {
    return fail(ErrorKind::Archive,
                "The archive's compressed data is damaged: " + std::string(reason));
}

std::uint32_t little_endian_32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

struct GzipHeader {
    std::size_t size;  // in bytes, up to the deflate data
    // The size of the whole member, header and trailer included, when the
    // header gives it (MEMBER_SIZE_FIELD).
    std::optional<std::uint32_t> member_size;
};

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

// The gzip header (RFC 1952) ahead of the deflate data, or what is wrong
// with it. Checked as zlib checks it, field by field as the bytes arrive,
// and refused in zlib's words.
Result<GzipHeader> read_gzip_header(std::span<const std::uint8_t> input) {
    constexpr std::uint8_t DEFLATE = 8;
    constexpr std::uint8_t HEADER_CRC = 0x02, EXTRA = 0x04, NAME = 0x08, COMMENT = 0x10;
    constexpr std::uint8_t RESERVED = 0xe0;
    if (input.size() < 2) {
        return truncated();
    }
    if (input[0] != 0x1f || input[1] != 0x8b) {
        return damaged("incorrect header check");
    }
    if (input.size() < 4) {
        return truncated();
    }
    if (input[2] != DEFLATE) {
        return damaged("unknown compression method");
    }
    const std::uint8_t flags = input[3];
    if (flags & RESERVED) {
        return damaged("unknown header flags set");
    }
    // The size so far: after the modification time, the extra flags and the system.
    GzipHeader header{.size = 10, .member_size = std::nullopt};
    std::size_t& at = header.size;
    if (input.size() < at) {
        return truncated();
    }
    if (flags & EXTRA) {
        if (input.size() - at < 2) {
            return truncated();
        }
        const std::size_t length = input[at] | std::size_t{input[at + 1]} << 8;
        at += 2;
        if (input.size() - at < length) {
            return truncated();
        }
        header.member_size = stated_member_size(input.subspan(at, length));
        at += length;
    }
    for (const std::uint8_t text : {NAME, COMMENT}) {
        if (flags & text) {
            const auto rest = input.subspan(at);
            const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
            if (end == rest.end()) {
                return truncated();
            }
            at += static_cast<std::size_t>(end - rest.begin()) + 1;
        }
    }
    if (flags & HEADER_CRC) {
        if (input.size() - at < 2) {
            return truncated();
        }
        const std::uint32_t crc = crc32_gzip_refl(0, input.data(), at);
        if ((crc & 0xffff) != (input[at] | std::uint32_t{input[at + 1]} << 8)) {
            return damaged("header crc mismatch");
        }
        at += 2;
    }
    return header;
}

// One gzip member of the archive, with the bytes it must fill exactly.
struct Member {
    std::span<const std::uint8_t> bytes;
    // The last member runs to the end of the archive; the others end where
    // their headers say.
    bool last;
};

// The first member of `rest`, found from its header alone, without
// decoding, so that the members can be decoded side by side. A member whose
// header gives no size that fits before the end of the archive is the last,
// whatever follows it: then, as after a single-member archive, nothing may
// follow. Any other header fault is left for the member's decoder to
// report, in its place in the stream.
Member first_member(std::span<const std::uint8_t> rest) {
    const auto header = read_gzip_header(rest);
    if (!header || !header->member_size ||
        *header->member_size <= header->size + GZIP_TRAILER_BYTES ||
        *header->member_size >= rest.size()) {
        return {rest, true};
    }
    return {rest.first(*header->member_size), false};
}

// One gzip member: its header read here, its deflate data decoded by ISA-L,
// which checks the trailer's CRC and length against what it decoded. The
// member must fill its bytes exactly.
class MemberDecoder {
public:
    // `state` is ISA-L's (85 KiB, with its own window), kept by the caller
    // from one member to the next.
    MemberDecoder(const Member& member, inflate_state& state)
        : input_(member.bytes), last_(member.last), state_(state) {
        isal_inflate_init(&state_);
        // Raw deflate data from where the header ends, with the gzip trailer
        // after it checked.
        state_.crc_flag = ISAL_GZIP_NO_HDR_VER;
    }

    bool ended() const { return ended_; }

    // Decodes into `out` as much as fits: the number of bytes written, short
    // only where the member ends (or once it is found cut short, on the next
    // call, which fails).
    Result<std::size_t> decode(std::span<std::uint8_t> out) {
        if (ended_) {
            return 0;
        }
        if (!started_) {
            auto header = read_gzip_header(input_);
            if (!header) {
                return std::unexpected(header.error());
            }
            consumed_ = header->size;
            started_ = true;
        }
        state_.next_out = out.data();
        state_.avail_out = static_cast<std::uint32_t>(out.size());
        const auto produced = [&] { return out.size() - state_.avail_out; };
        const auto input_left = [&] { return state_.avail_in > 0 || consumed_ < input_.size(); };
        while (state_.avail_out > 0) {
            refill();
            const std::uint32_t in_before = state_.avail_in;
            const std::uint32_t out_before = state_.avail_out;
            const int status = isal_inflate(&state_);
            if (status != ISAL_DECOMP_OK) {
                return decode_error(status);
            }
            if (state_.block_state == ISAL_BLOCK_FINISH) {
                ended_ = true;
                if (input_left()) {
                    if (!last_) {
                        return damaged("a member ends before the size in its header");
                    }
                    return fail(ErrorKind::Archive,
                                "The archive has data after the end of its compressed data");
                }
                break;
            }
            // ISA-L returns when its input or its output runs out; a call
            // that takes nothing and gives nothing had nothing to work on.
            if (state_.avail_in == in_before && state_.avail_out == out_before) {
                if (produced() > 0) {
                    break;  // the next call, with the whole buffer, finds out
                }
                if (!input_left()) {
                    if (!last_) {
                        return damaged("a member runs past the size in its header");
                    }
                    return truncated();
                }
                return damaged("the decoder stopped without reaching its end");
            }
        }
        return produced();
    }

private:
    // ISA-L counts its input in 32 bits; a larger member is fed in parts.
    void refill() {
        if (state_.avail_in == 0 && consumed_ < input_.size()) {
            const std::size_t part = std::min<std::size_t>(
                input_.size() - consumed_, std::numeric_limits<std::uint32_t>::max());
            state_.next_in = const_cast<std::uint8_t*>(input_.data() + consumed_);
            state_.avail_in = static_cast<std::uint32_t>(part);
            consumed_ += part;
        }
    }

    std::unexpected<Error> decode_error(int status) const {
        switch (status) {
            case ISAL_INCORRECT_CHECKSUM:
                return damaged(trailer_fault());
            case ISAL_INVALID_BLOCK:
                return damaged("invalid block");
            case ISAL_INVALID_SYMBOL:
                return damaged("invalid code");
            case ISAL_INVALID_LOOKBACK:
                return damaged("invalid distance too far back");
            default:
                return damaged("ISA-L error " + std::to_string(status));
        }
    }

    // ISA-L refuses a trailer whose CRC or length differs from what it
    // decoded without saying which: the trailer is the 8 bytes it has just
    // read, the CRC of the decoded data first.
    std::string_view trailer_fault() const {
        const auto end = static_cast<std::size_t>(state_.next_in - input_.data());
        if (end < GZIP_TRAILER_BYTES || end > input_.size() ||
            little_endian_32(input_.subspan(end - GZIP_TRAILER_BYTES)) != state_.crc) {
            return "incorrect data check";
        }
        return "incorrect length check";
    }

    std::span<const std::uint8_t> input_;
    bool last_;
    std::size_t consumed_ = 0;  // handed to ISA-L so far, header included
    inflate_state& state_;
    bool started_ = false;
    bool ended_ = false;
};

constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;

}  // namespace

// Fresh memory costs a fault per page at its first touch, which is dear on
// a virtual machine, so the region asks for huge pages where the system has
// them: a few faults for all the blocks.
GzipStream::BlockMemory::BlockMemory(std::size_t size) : length_(size + HUGE_PAGE) {
    void* base =
        ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return;
    }
    base_ = static_cast<std::uint8_t*>(base);
    // Huge pages need a region that starts at their size's multiple.
    const auto start = reinterpret_cast<std::uintptr_t>(base_);
    data_ = base_ + ((HUGE_PAGE - start % HUGE_PAGE) % HUGE_PAGE);
#ifdef MADV_HUGEPAGE
    ::madvise(data_, size, MADV_HUGEPAGE);
#endif
}

GzipStream::BlockMemory::~BlockMemory() {
    if (base_) {
        ::munmap(base_, length_);
    }
}

GzipStream::GzipStream(std::span<const std::uint8_t> input, std::uint64_t max_output)
    : rest_(input),
      max_output_(max_output),
      memory_(SLOTS * INFLATE_BUFFERS * INFLATE_BUFFER_BYTES) {
    if (!memory_.data()) {
        failure_ = Error{ErrorKind::Platform, "There is not enough memory to unpack the archive"};
        return;
    }
    std::uint8_t* at = memory_.data();
    for (auto& slot : slots_) {
        for (auto& block : slot.blocks) {
            block.bytes = {at, INFLATE_BUFFER_BYTES};
            at += INFLATE_BUFFER_BYTES;
        }
    }
    try {
        while (decoders_.size() < INFLATE_THREADS) {
            decoders_.emplace_back([this] { decode_members(); });
        }
    } catch (const std::system_error&) {
        if (decoders_.empty()) {
            failure_ = Error{ErrorKind::Archive, "Could not start the gzip decoder"};
        }
    }
}

GzipStream::~GzipStream() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    space_freed_.notify_all();
    for (auto& decoder : decoders_) {
        decoder.join();
    }
}

// The reader's side: the members in order, from the slot of the head
// member, one block at a time.
Result<std::span<const std::uint8_t>> GzipStream::next() {
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (ended_) {
        return std::span<const std::uint8_t>{};
    }
    std::unique_lock lock(mutex_);
    give_back();
    for (;;) {
        // The slot may still hold the member SLOTS before the head, until a
        // decoder takes it for the head member.
        Slot& slot = slot_of(head_);
        block_filled_.wait(
            lock, [&] { return slot.member == head_ && (slot.taken < slot.filled || slot.done); });
        if (slot.taken < slot.filled) {
            const Block& block = slot.blocks[slot.taken++ % slot.blocks.size()];
            holding_ = true;
            total_ += block.size;
            if (total_ > max_output_) {
                failure_ = Error{ErrorKind::Archive, "The archive unpacks to more than " +
                                                         std::to_string(max_output_) + " bytes"};
                return std::unexpected(*failure_);
            }
            return std::span<const std::uint8_t>(block.bytes.data(), block.size);
        }
        // Every block taken and given back, and the decoder done: a failure
        // is the stream's, in its place; the last member ends the stream.
        if (slot.failure) {
            failure_ = slot.failure;
            return std::unexpected(*failure_);
        }
        if (slot.last) {
            ended_ = true;
            return std::span<const std::uint8_t>{};
        }
        // The member has ended: its slot is free for the member SLOTS
        // ahead, which a decoder may start now.
        ++head_;
        space_freed_.notify_all();
    }
}

// With the lock held: the block the reader took last, which it held until
// now, is free again for its decoder.
void GzipStream::give_back() {
    if (holding_) {
        Slot& slot = slot_of(head_);
        slot.released = slot.taken;
        holding_ = false;
        space_freed_.notify_all();
    }
}

// A decoder's side: the next member no decoder has taken, into its slot,
// block by block as the reader frees them; then the next.
void GzipStream::decode_members() {
    auto state = std::make_unique<inflate_state>();
    std::unique_lock lock(mutex_);
    for (;;) {
        // Member i may start once the reader has moved past member
        // i - SLOTS, the slot's last occupant.
        space_freed_.wait(
            lock, [&] { return stopping_ || all_taken_ || next_member_ < head_ + slots_.size(); });
        if (stopping_ || all_taken_) {
            return;
        }
        // Members are found one at a time, as they are taken: an archive
        // of many tiny members costs no list of them.
        const Member member = first_member(rest_);
        rest_ = rest_.subspan(member.bytes.size());
        all_taken_ = member.last;
        const std::size_t index = next_member_++;
        Slot& slot = slot_of(index);
        slot.member = index;
        slot.last = member.last;
        slot.filled = slot.taken = slot.released = 0;
        slot.done = false;
        slot.failure.reset();
        MemberDecoder decoder(member, *state);
        while (!slot.done) {
            // A free buffer: one the reader has given back, or not yet
            // used. The last call of a member may give nothing but its end;
            // it still needs a block to decode into.
            space_freed_.wait(lock, [&] {
                return stopping_ || slot.filled - slot.released < slot.blocks.size();
            });
            if (stopping_) {
                return;
            }
            // No one else touches this block until it is counted filled.
            Block& block = slot.blocks[slot.filled % slot.blocks.size()];
            lock.unlock();
            auto size = decoder.decode(block.bytes);
            lock.lock();
            if (!size) {
                slot.failure = size.error();
                all_taken_ = true;  // the reader stops there
                space_freed_.notify_all();
            } else if (*size > 0) {
                block.size = *size;
                ++slot.filled;
            }
            slot.done = !size || decoder.ended();
            block_filled_.notify_one();
        }
    }
}

}  // namespace orvane::updates
