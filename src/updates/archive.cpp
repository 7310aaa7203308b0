#include "updates/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.hpp"
#include "storage/file_descriptor.hpp"
#include "updates/gzip.hpp"

namespace orvane::updates {
using storage::FileDescriptor;
namespace {

// Folders that the archive needs but does not list get the mode tar gives them.
constexpr std::uint32_t UNLISTED_FOLDER_MODE = 0755;
constexpr int OPEN_FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<Error> refuse(std::string_view entry, std::string_view reason) {
    return fail(ErrorKind::Archive, std::string(entry) + ": " + std::string(reason));
}

std::unexpected<Error> too_large(std::string_view entry, std::uint64_t limit) {
    return refuse(entry, "the archive unpacks to more than " + std::to_string(limit) + " bytes");
}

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
bool make_durable(int fd) {
    return ::fsync(fd) == 0;
}

// Starts writing part of a file to disk (a length of 0: to its end) without
// waiting for it, so that its flush later finds it written or nearly. Only
// this file's pages are written. Where the call fails, the flush writes them
// itself.
void start_write_back(int fd, off_t from, off_t length) {
    ::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE);
}

// A large file's write-back starts in parts of this size as its data
// arrives, so that the disk writes it while the rest is still decoded.
constexpr off_t WRITE_BACK_BYTES = 4 * 1024 * 1024;

// Flushes the unpacked files, each once, on threads of their own while the
// unpack writes the next ones. On ext4, flushing a file whose journal
// commit is done asks the drive to empty its cache; flushes whose commit is
// still to come wait for it together. So files are released in batches,
// FLUSH_THREADS flushing at once: the first flushes of a batch share one
// commit, and the drive serves the others' requests together. An app of
// thousands of files then asks for a fraction of the cache flushes that
// one flush after another would (bench/update.sh times the installation).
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
            return fail(ErrorKind::Archive, "the archive is empty");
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
        return fail(ErrorKind::Install, "cannot write " +
                                            (path == unpacked_.top ? path : full_name(path)) +
                                            ": " + diagnostics::errno_text(error));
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
        return fail(ErrorKind::Archive, std::string("the archive is not a valid tar archive: ") +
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
            return fail(ErrorKind::Archive, "the archive has more than " +
                                                std::to_string(MAX_BYTES_AFTER_END) +
                                                " bytes after its end-of-archive marker");
        }
    }
    return extraction.finish();
}

}  // namespace orvane::updates
