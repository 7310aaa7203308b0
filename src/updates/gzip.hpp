// The update archive's gzip layer, decoded ahead of the tar reader on
// threads of its own while the reader writes out what came before.
//
// ISA-L's inflate decodes it and checks each member's CRC and length;
// libarchive then reads only the tar stream inside (its own gzip filter, in
// the version Debian 12 ships, reports success for an archive whose CRC is
// wrong).
//
// One deflate stream decodes on one thread only. So a release may come as
// several gzip members one after another, which gzip reads as one stream:
// each member but the last gives its own size in bytes, header and trailer
// included, in a subfield of its header's extra field (MEMBER_SIZE_FIELD,
// four bytes, little-endian), and the members then decode side by side. A
// size that does not match where its member really ends fails the archive,
// so what is unpacked is always what gzip would give.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "result.hpp"

namespace orvane::updates {

inline constexpr std::array<std::uint8_t, 2> MEMBER_SIZE_FIELD{'M', 'S'};
inline constexpr std::size_t GZIP_TRAILER_BYTES = 8;  // the CRC-32 and length
// The decompressed stream reaches the reader in blocks of this size.
inline constexpr std::size_t INFLATE_BUFFER_BYTES = 256 * 1024;
// Members decoding at the same time, each on a thread of its own.
inline constexpr std::size_t INFLATE_THREADS = 2;
// The blocks a member may have ready before its decoder waits for the
// reader: room for a whole member as our packer cuts them (1 MiB of tar)
// and the call that finds its end, so that a decoder ahead of the reader
// finishes its member and moves on to the next.
inline constexpr std::size_t INFLATE_BUFFERS = 8;

// The decompressed stream of a whole archive, member after member. What the
// reader sees is what one decoder would give: blocks, then the end or the
// first failure in the stream, and nothing beyond the output limit.
class GzipStream {
public:
    // Starts the decoders; `input` must outlive the stream.
    GzipStream(std::span<const std::uint8_t> input, std::uint64_t max_output);
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    // Stops the decoders where they are and waits for them.
    ~GzipStream();

    bool ended() const { return ended_; }

    // The next decompressed block, valid until the next call; empty once the
    // stream has ended. Called from one thread only.
    Result<std::span<const std::uint8_t>> next();

private:
    // The decoders' blocks, all in one region of fresh memory.
    class BlockMemory {
    public:
        explicit BlockMemory(std::size_t size);
        BlockMemory(const BlockMemory&) = delete;
        BlockMemory& operator=(const BlockMemory&) = delete;
        ~BlockMemory();

        // Null when the system had no memory to give.
        std::uint8_t* data() const { return data_; }

    private:
        std::size_t length_;
        std::uint8_t* base_ = nullptr;
        std::uint8_t* data_ = nullptr;
    };

    struct Block {
        std::span<std::uint8_t> bytes;  // INFLATE_BUFFER_BYTES of memory_
        std::size_t size = 0;
    };

    // Where one member's decoder hands its blocks to the reader. The blocks
    // are counted from the member's start; block k lives in
    // blocks[k % INFLATE_BUFFERS]. Of the three counts, released <= taken
    // <= filled, and filled - released <= INFLATE_BUFFERS: the decoder fills
    // block `filled` only while one of the buffers is free, the reader takes
    // block `taken` only once it is filled, and a block the reader has
    // taken stays its own until it asks for the next one.
    struct Slot {
        std::array<Block, INFLATE_BUFFERS> blocks;
        std::size_t member = std::numeric_limits<std::size_t>::max();  // which member is in it
        bool last = false;                                             // the archive's last member
        std::uint64_t filled = 0;
        std::uint64_t taken = 0;
        std::uint64_t released = 0;
        bool done = false;  // decoded to its end, or to its failure
        std::optional<Error> failure;
    };

    // One slot more than decoders: every decoder keeps working while the
    // reader still takes the blocks of a member already decoded to its end.
    static constexpr std::size_t SLOTS = INFLATE_THREADS + 1;

    // Member i decodes into slot i % SLOTS.
    Slot& slot_of(std::size_t member) { return slots_[member % slots_.size()]; }
    void give_back();
    void decode_members();

    std::span<const std::uint8_t> rest_;  // the members no decoder has taken yet
    const std::uint64_t max_output_;
    std::array<Slot, SLOTS> slots_;
    BlockMemory memory_;
    std::mutex mutex_;
    std::condition_variable block_filled_;  // the reader waits on it
    std::condition_variable space_freed_;   // the decoders wait on it
    std::size_t next_member_ = 0;           // the next member a decoder takes
    bool all_taken_ = false;
    std::size_t head_ = 0;  // the member the reader is in
    bool holding_ = false;  // the reader holds a block of the head member
    bool stopping_ = false;
    // The reader's alone.
    std::uint64_t total_ = 0;
    bool ended_ = false;
    std::optional<Error> failure_;
    std::vector<std::thread> decoders_;
};

}  // namespace orvane::updates
