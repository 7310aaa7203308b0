#include "updates/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "storage/file_descriptor.hpp"

namespace orvane::updates {
using storage::FileDescriptor;
namespace {

// Folders that the archive needs but does not list get the mode tar gives them.
constexpr std::uint32_t UNLISTED_FOLDER_MODE = 0755;
constexpr int OPEN_FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string system_message(int error) {
    return std::generic_category().message(error);
}

std::unexpected<Error> refuse(std::string_view entry, std::string_view reason) {
    return fail(ErrorKind::Archive, std::string(entry) + ": " + std::string(reason));
}

std::unexpected<Error> too_large(std::string_view entry, std::uint64_t limit) {
    return refuse(entry, "the archive unpacks to more than " + std::to_string(limit) + " bytes");
}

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
class GzipReader {
public:
    // `state` is ISA-L's (85 KiB, with its own window), kept by the caller
    // from one member to the next.
    GzipReader(const Member& member, inflate_state& state)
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

// The decoders' blocks, all in one region. Fresh memory costs a fault per
// page at its first touch, which is dear on a virtual machine (about 15 µs
// per 4 KiB page measured here, 4 ms for each MiB), so the region asks for
// huge pages where the system has them: a few faults for all the blocks.
class BlockMemory {
public:
    explicit BlockMemory(std::size_t size) : length_(size + HUGE_PAGE) {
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
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;
    ~BlockMemory() {
        if (base_) {
            ::munmap(base_, length_);
        }
    }

    // Null when the system had no memory to give.
    std::uint8_t* data() const {
        return data_;
    }

private:
    static constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;
    std::size_t length_;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* data_ = nullptr;
};

// The gzip layer decoded ahead on threads of their own, while the reader
// writes out what came before: each member on one decoder, up to
// INFLATE_THREADS members at a time. A member's blocks wait in a slot of
// INFLATE_BUFFERS buffers until the reader takes them; a decoder waits
// while its slot is full, and starts a member only once a slot is free.
// The reader takes the members in order and holds one block at a time,
// given back when it asks for the next; so what it sees is what one decoder
// would give: blocks, then the end or the first failure in the stream, and
// nothing beyond the output limit.
class GzipStream {
public:
    GzipStream(std::span<const std::uint8_t> input, std::uint64_t max_output)
        : rest_(input),
          max_output_(max_output),
          memory_(SLOTS * INFLATE_BUFFERS * INFLATE_BUFFER_BYTES) {
        if (!memory_.data()) {
            failure_ =
                Error{ErrorKind::Platform, "There is not enough memory to unpack the archive"};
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
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    ~GzipStream() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        space_freed_.notify_all();
        for (auto& decoder : decoders_) {
            decoder.join();
        }
    }

    bool ended() const { return ended_; }

    // The next decompressed block, valid until the next call; empty once the
    // stream has ended.
    Result<std::span<const std::uint8_t>> next() {
        if (failure_) {
            return std::unexpected(*failure_);
        }
        if (ended_) {
            return std::span<const std::uint8_t>{};
        }
        std::unique_lock lock(mutex_);
        give_back();
        for (;;) {
            Slot& slot = slot_of(head_);
            block_filled_.wait(lock, [&] {
                return slot.member == head_ && (slot.taken < slot.filled || slot.done);
            });
            if (slot.taken < slot.filled) {
                const Block& block = slot.blocks[slot.taken++ % slot.blocks.size()];
                holding_ = true;
                total_ += block.size;
                if (total_ > max_output_) {
                    failure_ =
                        Error{ErrorKind::Archive, "The archive unpacks to more than " +
                                                      std::to_string(max_output_) + " bytes"};
                    return std::unexpected(*failure_);
                }
                return std::span<const std::uint8_t>(block.bytes.data(), block.size);
            }
            if (slot.failure) {
                failure_ = slot.failure;
                return std::unexpected(*failure_);
            }
            if (slot.last) {
                ended_ = true;
                return std::span<const std::uint8_t>{};
            }
            // The member has ended: its slot is free for the one a slot
            // count ahead.
            ++head_;
            space_freed_.notify_all();
        }
    }

private:
    struct Block {
        std::span<std::uint8_t> bytes;  // INFLATE_BUFFER_BYTES of memory_
        std::size_t size = 0;
    };

    // One member's blocks, counted from its start: filled by its decoder,
    // taken by the reader, and given back (all but the one taken last).
    struct Slot {
        std::array<Block, INFLATE_BUFFERS> blocks;
        std::size_t member = std::numeric_limits<std::size_t>::max();
        bool last = false;  // the archive's last member
        std::uint64_t filled = 0;
        std::uint64_t taken = 0;
        std::uint64_t released = 0;
        bool done = false;  // decoded to its end, or to its failure
        std::optional<Error> failure;
    };

    // Member i decodes into slot i % slots: it may start once the reader
    // has moved past member i - slots, the slot's last.
    Slot& slot_of(std::size_t member) { return slots_[member % slots_.size()]; }

    // Called with the lock held: the block taken last is free again.
    void give_back() {
        if (holding_) {
            Slot& slot = slot_of(head_);
            slot.released = slot.taken;
            holding_ = false;
            space_freed_.notify_all();
        }
    }

    void decode_members() {
        auto state = std::make_unique<inflate_state>();
        std::unique_lock lock(mutex_);
        for (;;) {
            space_freed_.wait(lock, [&] {
                return stopping_ || all_taken_ || next_member_ < head_ + slots_.size();
            });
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
            GzipReader reader(member, *state);
            while (!slot.done) {
                // The last call of a member may give nothing but its end;
                // it still needs a block to decode into.
                space_freed_.wait(lock, [&] {
                    return stopping_ || slot.filled - slot.released < slot.blocks.size();
                });
                if (stopping_) {
                    return;
                }
                Block& block = slot.blocks[slot.filled % slot.blocks.size()];
                lock.unlock();
                auto size = reader.decode(block.bytes);
                lock.lock();
                if (!size) {
                    slot.failure = size.error();
                    all_taken_ = true;  // the reader stops there
                    space_freed_.notify_all();
                } else if (*size > 0) {
                    block.size = *size;
                    ++slot.filled;
                }
                slot.done = !size || reader.ended();
                block_filled_.notify_one();
            }
        }
    }

    std::span<const std::uint8_t> rest_;  // the members no decoder has taken yet
    const std::uint64_t max_output_;
    static constexpr std::size_t SLOTS = INFLATE_THREADS + 1;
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

// libarchive pulls the tar stream from the gzip reader; a failure of the
// gzip layer is kept here so that its own text, not libarchive's, is reported.
struct Source {
    Source(std::span<const std::uint8_t> input, std::uint64_t max_output)
        : gzip(input, max_output) {}
    GzipStream gzip;
    std::optional<Error> failure;
};

la_ssize_t read_block(archive* reader, void* data, const void** buffer) {
    auto& source = *static_cast<Source*>(data);
    auto block = source.gzip.next();
    if (!block) {
        source.failure = block.error();
        archive_set_error(reader, EIO, "%s", block.error().message.c_str());
        return -1;
    }
    *buffer = block->data();
    return static_cast<la_ssize_t>(block->size());
}

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += (i ? "/" : "") + parts[i];
    }
    return out;
}

// What the unpack writes is made durable file by file and folder by folder,
// never with syncfs or sync: those would also force out every other
// program's unwritten data, and wait for it.
//
// On macOS, fsync leaves the data in the drive's cache; only F_FULLFSYNC
// asks the drive to write it, and file systems that cannot are asked with
// fsync.
bool make_durable(int fd) {
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
    if (errno != ENOTSUP && errno != EINVAL) {
        return false;
    }
#endif
    return ::fsync(fd) == 0;
}

// Starts writing part of a file to disk (a length of 0: to its end) without
// waiting for it, so that its flush later finds it written or nearly. Only
// this file's pages are written. Where the call is missing or fails, the
// flush writes them itself.
void start_write_back([[maybe_unused]] int fd, [[maybe_unused]] off_t from,
                      [[maybe_unused]] off_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE);
#endif
}

// A large file's write-back starts in parts of this size as its data
// arrives, so that the disk writes it while the rest is still decoded.
constexpr off_t WRITE_BACK_BYTES = 4 * 1024 * 1024;

// Flushes the unpacked files, each once, on threads of their own while the
// unpack writes the next ones. On ext4, flushing a file whose journal
// commit is done asks the drive to empty its cache (about a third of a
// millisecond here); flushes whose commit is still to come wait for it
// together. So files are released in batches, FLUSH_THREADS flushing at
// once: the first flushes of a batch share one commit, and the drive
// serves the others' requests together. For the update benchmark's 4,000
// files, one thread flushing each file as it came asked for 4,200 cache
// flushes and took 1.9 s; batches on 16 threads, 1,000 and 1.1 s.
// A file waits with its descriptor open (reopened by name, it could be
// something else by then), so at most MAX_OPEN are held: far below the
// usual limit of 1024 descriptors, with room for the shell's own.
class FileFlusher {
public:
    struct Failure {
        std::string path;  // below the top folder
        int error;
    };

    FileFlusher() = default;
    FileFlusher(const FileFlusher&) = delete;
    FileFlusher& operator=(const FileFlusher&) = delete;
    // Files still waiting are closed unflushed: the unpack has failed, and
    // its folder is removed.
    ~FileFlusher() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_files_.notify_all();
        for (auto& flusher : flushers_) {
            flusher.join();
        }
    }

    // Takes a file whose data, size and mode are written, and waits while
    // MAX_OPEN files are held. The first failure of any flush so far, so
    // that the unpack stops there.
    std::optional<Failure> add(FileDescriptor file, std::string path) {
        start_flushers();
        if (flushers_.empty()) {
            if (!make_durable(file.get()) || !file.close()) {
                return Failure{std::move(path), errno};
            }
            return std::nullopt;
        }
        std::unique_lock lock(mutex_);
        flushed_file_.wait(lock,
                           [&] { return waiting_.size() + flushing_ < MAX_OPEN || failure_; });
        if (!failure_) {
            waiting_.push_back({std::move(file), std::move(path)});
            if (waiting_.size() - released_ >= BATCH) {
                released_ = waiting_.size();
                released_files_.notify_all();
            }
        }
        return failure_;
    }

    // Flushes the files still waiting, however few, and waits until every
    // file handed over is on disk, or one has failed.
    std::optional<Failure> finish() {
        std::unique_lock lock(mutex_);
        released_ = waiting_.size();
        released_files_.notify_all();
        flushed_file_.wait(lock, [&] { return (waiting_.empty() && flushing_ == 0) || failure_; });
        return failure_;
    }

private:
    struct Waiting {
        FileDescriptor file;
        std::string path;
    };

    // The threads start with the first file, so that an archive refused
    // before any file costs none. Without a thread to spare, each file is
    // flushed as it is written: slower, as the unpack waits for the disk
    // each time, but as durable.
    void start_flushers() {
        if (std::exchange(started_, true)) {
            return;
        }
        try {
            while (flushers_.size() < FLUSH_THREADS) {
                flushers_.emplace_back([this] { flush_files(); });
            }
        } catch (const std::system_error&) {
        }
    }

    void flush_files() {
        std::unique_lock lock(mutex_);
        for (;;) {
            released_files_.wait(lock, [&] { return stopping_ || released_ > 0; });
            if (stopping_) {
                return;
            }
            Waiting next = std::move(waiting_.front());
            waiting_.pop_front();
            --released_;
            ++flushing_;
            lock.unlock();
            // A write error that the file system reports only at the end
            // (a full disk, a network file system) surfaces here.
            const bool written = make_durable(next.file.get()) && next.file.close();
            const int error = errno;
            lock.lock();
            --flushing_;
            if (!written && !failure_) {
                failure_ = Failure{std::move(next.path), error};
            }
            flushed_file_.notify_one();
        }
    }

    static constexpr std::size_t FLUSH_THREADS = 16;
    static constexpr std::size_t BATCH = 64;
    static constexpr std::size_t MAX_OPEN = 2 * BATCH;
    std::mutex mutex_;
    std::condition_variable released_files_;  // the flushers wait on it
    std::condition_variable flushed_file_;    // the unpack waits on it
    std::deque<Waiting> waiting_;
    std::size_t released_ = 0;  // the first files waiting, which may be flushed now
    std::size_t flushing_ = 0;
    bool stopping_ = false;
    std::optional<Failure> failure_;
    bool started_ = false;  // touched by the unpack's thread only
    std::vector<std::thread> flushers_;
};

// Writes what one archive holds below one folder. Every step is taken
// relative to a folder it holds open, one component at a time and never
// through a link, so that no entry can reach outside, whatever came before.
class Extraction {
public:
    Extraction(int folder_fd, const UnpackLimits& limits, const Source& source)
        : root_(folder_fd), limits_(limits), source_(source) {}

    Result<void> add(archive* reader, archive_entry* entry) {
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        if (++count_ > limits_.max_entries) {
            return refuse(name, "the archive holds more than " +
                                    std::to_string(limits_.max_entries) + " entries");
        }
        auto path = below_top(name);
        if (!path) {
            return std::unexpected(path.error());
        }
        const std::uint32_t mode = archive_entry_perm(entry) & 0777;
        const auto type = archive_entry_filetype(entry);
        if (path->empty()) {
            if (type != AE_IFDIR || archive_entry_hardlink(entry)) {
                return refuse(name, "the archive's top level must be a folder");
            }
            top_mode_ = mode;
            return {};
        }
        if (const char* target = archive_entry_hardlink(entry)) {
            return add_hard_link(name, *path, target);
        }
        switch (type) {
            case AE_IFDIR:
                return add_folder(name, *path, mode);
            case AE_IFREG:
                return add_file(reader, entry, name, *path, mode);
            case AE_IFLNK:
                return add_link(name, *path, archive_entry_symlink(entry));
            case AE_IFCHR:
                return refuse(name, "character devices are not allowed");
            case AE_IFBLK:
                return refuse(name, "block devices are not allowed");
            case AE_IFIFO:
                return refuse(name, "FIFOs are not allowed");
            default:
                return refuse(name, "entries of this type are not allowed");
        }
    }

    // Once everything is written: links checked as a whole, then the
    // folders' own modes, deepest first, so that a read-only folder is
    // sealed only after its contents exist. Success means all of it is on
    // disk: the files, flushed as they were written, and then each folder
    // once all it holds exists, which makes its names, its links (hard
    // links add no data, only a name) and its mode durable; children
    // before parents, the extraction folder last.
    Result<Unpacked> finish() {
        if (unpacked_.top.empty()) {
            return fail(ErrorKind::Archive, "The archive is empty");
        }
        for (const auto& [path, target] : links_) {
            if (auto inside = check_link_chain(path, target); !inside) {
                return std::unexpected(inside.error());
            }
        }
        if (auto failed = files_.finish()) {
            return write_error(failed->path, failed->error);
        }
        std::vector<std::pair<std::vector<std::string>, std::uint32_t>> folders;
        for (const auto& [path, entry] : unpacked_.entries) {
            if (entry.type == EntryType::Folder) {
                folders.emplace_back(split(path), entry.mode);
            }
        }
        std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
            return a.first.size() > b.first.size();
        });
        for (const auto& [parts, mode] : folders) {
            auto folder = open_path(parts, parts.size(), false, join(parts, parts.size()));
            if (!folder) {
                return std::unexpected(folder.error());
            }
            if (::fchmod(folder->get(), mode) != 0 || !make_durable(folder->get())) {
                return write_error(join(parts, parts.size()), errno);
            }
        }
        if (::fchmod(root_, top_mode_) != 0 || !make_durable(root_)) {
            return write_error(unpacked_.top, errno);
        }
        return std::move(unpacked_);
    }

private:
    std::string full_name(const std::string& path) const { return unpacked_.top + "/" + path; }

    std::unexpected<Error> write_error(const std::string& path, int error) const {
        return fail(ErrorKind::Install, "Could not write " +
                                            (path == unpacked_.top ? path : full_name(path)) +
                                            ": " + system_message(error));
    }

    // The entry's path below the top folder, or a refusal. The first
    // component is dropped whatever it is, but it must be the same for every
    // entry: one top-level folder.
    Result<std::string> below_top(const std::string& name) {
        if (name.empty()) {
            return refuse("(an entry without a name)", "every entry needs a path");
        }
        if (name.front() == '/') {
            return refuse(name, "absolute paths are not allowed");
        }
        std::vector<std::string> parts;
        for (auto& part : split(name)) {
            if (part == "..") {
                return refuse(name, "paths may not climb out with ..");
            }
            if (!part.empty() && (part != "." || parts.empty())) {
                parts.push_back(std::move(part));
            }
        }
        if (parts.empty()) {
            return refuse(name, "every entry needs a path");
        }
        if (unpacked_.top.empty()) {
            unpacked_.top = parts.front();
        } else if (parts.front() != unpacked_.top) {
            return refuse(name, "the archive has more than one top-level folder (" + unpacked_.top +
                                    " and " + parts.front() + ")");
        }
        if (parts.size() - 1 > MAX_PATH_DEPTH) {
            return refuse(
                name, "the path is more than " + std::to_string(MAX_PATH_DEPTH) + " levels deep");
        }
        parts.erase(parts.begin());
        return join(parts, parts.size());
    }

    // Opens parts[i] in the folder open at `folder`, which holds the first
    // i parts below the root. The step must be a folder of this archive;
    // with `create`, a missing one is made (and listed as a folder of the
    // archive from then on).
    Result<FileDescriptor> open_step(int folder, const std::vector<std::string>& parts,
                                     std::size_t i, bool create, const std::string& name) {
        const std::string prefix = join(parts, i + 1);
        auto known = unpacked_.entries.find(prefix);
        if (known != unpacked_.entries.end() && known->second.type == EntryType::Link) {
            return refuse(name, "the path goes through the link " + full_name(prefix));
        }
        if (known != unpacked_.entries.end() && known->second.type == EntryType::File) {
            return refuse(name, "the path goes through the file " + full_name(prefix));
        }
        if (known == unpacked_.entries.end()) {
            if (!create) {
                return refuse(name, full_name(prefix) + " is not in the archive");
            }
            if (::mkdirat(folder, parts[i].c_str(), 0700) != 0) {
                return write_error(prefix, errno);
            }
            unpacked_.entries[prefix] = {EntryType::Folder, UNLISTED_FOLDER_MODE};
        }
        FileDescriptor next(::openat(folder, parts[i].c_str(), OPEN_FOLDER));
        if (!next.valid()) {
            return write_error(prefix, errno);
        }
        return next;
    }

    // Opens the folder made of the first `count` parts below the root, one
    // step at a time.
    Result<FileDescriptor> open_path(const std::vector<std::string>& parts, std::size_t count,
                                     bool create, const std::string& name) {
        FileDescriptor folder(::openat(root_, ".", OPEN_FOLDER));
        if (!folder.valid()) {
            return write_error(unpacked_.top, errno);
        }
        for (std::size_t i = 0; i < count; ++i) {
            auto next = open_step(folder.get(), parts, i, create, name);
            if (!next) {
                return std::unexpected(next.error());
            }
            folder = std::move(*next);
        }
        return folder;
    }

    // The folder that holds the path, made where missing. The folders from
    // the root down to the last one asked for stay open: an archive lists
    // the entries of a folder together, and the next folder shares its
    // first steps with the last, so only the steps below them are opened.
    // A folder of this archive stays one (no path is given twice, and
    // nothing is removed), so the walk that opened it holds.
    Result<int> parent_of(const std::vector<std::string>& parts, const std::string& name) {
        const std::size_t depth = parts.size() - 1;
        std::size_t kept = 0;
        while (kept < std::min(depth, held_parts_.size()) && held_parts_[kept] == parts[kept]) {
            ++kept;
        }
        held_parts_.resize(kept);
        held_folders_.resize(kept);
        while (held_folders_.size() < depth) {
            const std::size_t i = held_folders_.size();
            auto next =
                open_step(i == 0 ? root_ : held_folders_.back().get(), parts, i, true, name);
            if (!next) {
                return std::unexpected(next.error());
            }
            held_parts_.push_back(parts[i]);
            held_folders_.push_back(std::move(*next));
        }
        return depth == 0 ? root_ : held_folders_.back().get();
    }

    Result<void> check_new(const std::string& name, const std::string& path) const {
        if (unpacked_.entries.contains(path)) {
            return refuse(name, "the archive holds this path twice");
        }
        return {};
    }

    Result<void> add_folder(const std::string& name, const std::string& path, std::uint32_t mode) {
        auto known = unpacked_.entries.find(path);
        if (known != unpacked_.entries.end()) {
            if (known->second.type != EntryType::Folder) {
                return refuse(name, "the archive holds this path twice");
            }
            known->second.mode = mode;  // made earlier for an entry inside it
            return {};
        }
        const auto parts = split(path);
        auto parent = parent_of(parts, name);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        if (::mkdirat(*parent, parts.back().c_str(), 0700) != 0) {
            return write_error(path, errno);
        }
        unpacked_.entries[path] = {EntryType::Folder, mode};
        return {};
    }

    Result<void> add_file(archive* reader, archive_entry* entry, const std::string& name,
                          const std::string& path, std::uint32_t mode) {
        if (auto fresh = check_new(name, path); !fresh) {
            return fresh;
        }
        const la_int64_t size = archive_entry_size(entry);
        if (size < 0) {
            return refuse(name, "the header gives no valid size");
        }
        if (static_cast<std::uint64_t>(size) > limits_.max_unpacked_bytes - unpacked_bytes_) {
            return too_large(name, limits_.max_unpacked_bytes);
        }
        unpacked_bytes_ += static_cast<std::uint64_t>(size);

        const auto parts = split(path);
        auto parent = parent_of(parts, name);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        FileDescriptor file(::openat(*parent, parts.back().c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            return write_error(path, errno);
        }
        la_int64_t end = 0;           // of the data written
        la_int64_t written_back = 0;  // its write-back has started up to here
        for (;;) {
            const void* data = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader, &data, &length, &offset);
            if (status == ARCHIVE_EOF) {
                break;
            }
            if (status < ARCHIVE_WARN) {
                return stream_error(reader, name);
            }
            // Sparse files come as blocks at their offsets, holes skipped.
            const auto* bytes = static_cast<const char*>(data);
            while (length > 0) {
                const ssize_t written = ::pwrite(file.get(), bytes, length, offset);
                if (written < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return write_error(path, errno);
                }
                bytes += written;
                length -= static_cast<std::size_t>(written);
                offset += written;
            }
            end = std::max(end, offset);
            if (end - written_back >= WRITE_BACK_BYTES) {
                start_write_back(file.get(), written_back, end - written_back);
                written_back = end;
            }
        }
        // A sparse file's hole at its end, or data beyond its size, is set
        // right; the file is new, so it is already as long as its data.
        if ((end != size && ::ftruncate(file.get(), size) != 0) ||
            ::fchmod(file.get(), mode) != 0) {
            return write_error(path, errno);
        }
        start_write_back(file.get(), 0, 0);
        if (auto failed = files_.add(std::move(file), path)) {
            return write_error(failed->path, failed->error);
        }
        unpacked_.entries[path] = {EntryType::File, mode};
        return {};
    }

    Result<void> add_link(const std::string& name, const std::string& path, const char* target) {
        if (auto fresh = check_new(name, path); !fresh) {
            return fresh;
        }
        const std::string text = target ? target : "";
        if (text.empty()) {
            return refuse(name, "the link has no target");
        }
        const auto parts = split(path);
        // Resolved as text from the link's own folder, it must stay inside.
        std::vector<std::string> at(parts.begin(), parts.end() - 1);
        bool inside = text.front() != '/';
        for (const auto& step : split(text)) {
            if (step == ".." && at.empty()) {
                inside = false;
            } else if (step == "..") {
                at.pop_back();
            } else if (!step.empty() && step != ".") {
                at.push_back(step);
            }
        }
        if (!inside) {
            return refuse(name, "the link target " + text + " leaves the app folder");
        }
        auto parent = parent_of(parts, name);
        if (!parent) {
            return std::unexpected(parent.error());
        }
        if (::symlinkat(text.c_str(), *parent, parts.back().c_str()) != 0) {
            return write_error(path, errno);
        }
        unpacked_.entries[path] = {EntryType::Link, 0777};
        links_.emplace_back(path, text);
        return {};
    }

    // Resolving a target as text treats every step as a folder. A step that
    // is itself a link lands wherever that link points, and a ".." after it
    // climbs from there: "up/.." with up -> "." is the folder's parent. So
    // once a target has passed through a link, it may not climb. Checked at
    // the end, when every link of the archive is known.
    Result<void> check_link_chain(const std::string& path, const std::string& target) const {
        auto parts = split(path);
        std::vector<std::string> at(parts.begin(), parts.end() - 1);
        std::optional<std::string> through;
        for (const auto& step : split(target)) {
            if (step == "..") {
                if (through) {
                    return refuse(full_name(path), "the link target " + target +
                                                       " climbs out of the link " + *through);
                }
                at.pop_back();
            } else if (!step.empty() && step != ".") {
                at.push_back(step);
                const std::string reached = join(at, at.size());
                auto known = unpacked_.entries.find(reached);
                if (known != unpacked_.entries.end() && known->second.type == EntryType::Link) {
                    through = full_name(reached);
                }
            }
        }
        return {};
    }

    Result<void> add_hard_link(const std::string& name, const std::string& path,
                               const std::string& target) {
        if (auto fresh = check_new(name, path); !fresh) {
            return fresh;
        }
        // The target names an earlier file of this archive, top folder first.
        std::vector<std::string> target_parts;
        for (auto& part : split(target)) {
            if (!part.empty() && part != ".") {
                target_parts.push_back(std::move(part));
            }
        }
        const bool inside =
            !target.starts_with('/') && target_parts.size() > 1 &&
            target_parts.front() == unpacked_.top &&
            std::find(target_parts.begin(), target_parts.end(), "..") == target_parts.end();
        target_parts.erase(target_parts.begin(), target_parts.begin() + (inside ? 1 : 0));
        const std::string target_path = join(target_parts, target_parts.size());
        auto known = unpacked_.entries.find(target_path);
        if (!inside || known == unpacked_.entries.end() || known->second.type != EntryType::File) {
            return refuse(
                name, "the hard link target " + target + " is not a file earlier in the archive");
        }
        auto source = open_path(target_parts, target_parts.size() - 1, false, name);
        const auto parts = split(path);
        auto parent = open_path(parts, parts.size() - 1, true, name);
        if (!source || !parent) {
            return std::unexpected(!source ? source.error() : parent.error());
        }
        if (::linkat(source->get(), target_parts.back().c_str(), parent->get(),
                     parts.back().c_str(), 0) != 0) {
            return write_error(path, errno);
        }
        unpacked_.entries[path] = known->second;
        return {};
    }

    std::unexpected<Error> stream_error(archive* reader, const std::string& name) const {
        if (source_.failure) {
            return refuse(name, source_.failure->message);
        }
        const char* text = archive_error_string(reader);
        return refuse(name, text ? text : "the archive could not be read");
    }

    int root_;
    UnpackLimits limits_;
    const Source& source_;
    std::uint64_t count_ = 0;
    std::uint64_t unpacked_bytes_ = 0;
    std::uint32_t top_mode_ = UNLISTED_FOLDER_MODE;
    Unpacked unpacked_;
    std::vector<std::pair<std::string, std::string>> links_;  // path, target
    // The folders parent_of holds open, root first, and their names.
    std::vector<std::string> held_parts_;
    std::vector<FileDescriptor> held_folders_;
    FileFlusher files_;
};

}  // namespace

Result<Unpacked> unpack(std::span<const std::uint8_t> archive_bytes, int folder_fd,
                        const UnpackLimits& limits) {
    const std::uint64_t max_stream =
        limits.max_unpacked_bytes + limits.max_entries * METADATA_BYTES_PER_ENTRY;
    Source source(archive_bytes, max_stream);
    std::unique_ptr<archive, ReaderDeleter> owner(archive_read_new());
    archive* reader = owner.get();
    const auto read_failure = [&]() -> std::unexpected<Error> {
        if (source.failure) {
            return std::unexpected(*source.failure);
        }
        const char* text = reader ? archive_error_string(reader) : nullptr;
        return fail(ErrorKind::Archive, std::string("The archive is not a valid tar archive: ") +
                                            (text ? text : "it could not be read"));
    };
    if (!reader || archive_read_support_format_tar(reader) != ARCHIVE_OK ||
        archive_read_open(reader, &source, nullptr, read_block, nullptr) != ARCHIVE_OK) {
        return read_failure();
    }

    Extraction extraction(folder_fd, limits, source);
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        // A warning (a name in another character set) still gives the entry.
        if (status < ARCHIVE_WARN) {
            return read_failure();
        }
        if (auto added = extraction.add(reader, entry); !added) {
            return std::unexpected(added.error());
        }
    }
    // The rest of the gzip stream is read too: its CRC and length are only
    // checked at its end.
    std::uint64_t after_end = 0;
    while (!source.gzip.ended()) {
        auto block = source.gzip.next();
        if (!block) {
            return std::unexpected(block.error());
        }
        after_end += block->size();
        if (after_end > MAX_BYTES_AFTER_END) {
            return fail(ErrorKind::Archive, "The archive has more than " +
                                                std::to_string(MAX_BYTES_AFTER_END) +
                                                " bytes after its end-of-archive marker");
        }
    }
    return extraction.finish();
}

}  // namespace orvane::updates
