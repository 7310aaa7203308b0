// The update archive's unpacker. An input that starts as gzip does is
// unpacked as it is, to explore the gzip layer; any other input is taken for
// the tar stream and compressed first, since no mutation of compressed bytes
// reaches the tar reader behind a checksum. Each input unpacks into a fresh
// folder, removed afterwards, inside a scratch folder of its own.
#include "updates/archive.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <iterator>
#include <span>
#include <vector>

#include "fuzz.hpp"
#include "storage/file_descriptor.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

// Small limits, so that a few bytes of input cannot keep a run writing for
// long; the checks are the same at any size.
constexpr updates::UnpackLimits LIMITS{.max_entries = 64, .max_unpacked_bytes = 1 << 20};

fs::path& scratch() {
    static fs::path folder;
    return folder;
}

std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> tar) {
    z_stream stream{};
    // 16 + window bits: a gzip wrapper.
    fuzz::require(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8,
                               Z_DEFAULT_STRATEGY) == Z_OK,
                  "zlib starts");
    std::vector<std::uint8_t> out(deflateBound(&stream, tar.size()));
    stream.next_in = const_cast<Bytef*>(tar.data());
    stream.avail_in = static_cast<uInt>(tar.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    fuzz::require(deflate(&stream, Z_FINISH) == Z_STREAM_END, "zlib compresses");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Whether a path below the folder, read component by component, stays
// inside it.
bool stays_inside(const fs::path& path) {
    if (path.is_absolute()) {
        return false;
    }
    int depth = 0;
    for (const auto& part : path) {
        depth += part == ".." ? -1 : part == "." || part.empty() ? 0 : 1;
        if (depth < 0) {
            return false;
        }
    }
    return true;
}

// Removes a tree whatever modes the archive gave its folders.
void remove_tree(const fs::path& path) {
    if (fs::is_directory(fs::symlink_status(path))) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& entry : fs::directory_iterator(path)) {
            remove_tree(entry.path());
        }
    }
    fs::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "orvane-fuzz-archive-XXXXXX").string();
    fuzz::require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder is made");
    scratch() = pattern;
    std::atexit([] { remove_tree(scratch()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const bool gzipped = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::vector<std::uint8_t> archive =
        gzipped ? std::vector<std::uint8_t>(input.begin(), input.end()) : gzip(input);

    const fs::path into = scratch() / "into";
    fuzz::require(fs::create_directory(into), "the extraction folder is new");
    storage::FileDescriptor folder(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto unpacked = updates::unpack(archive, folder.get(), LIMITS);
    folder.reset();

    if (unpacked) {
        for (const auto& [path, entry] : unpacked->entries) {
            fuzz::require(stays_inside(path), "every entry is inside the folder");
            const fs::path on_disk = into / path;
            if (entry.type == updates::EntryType::Link) {
                fuzz::require(fs::is_symlink(on_disk) && stays_inside(fs::path(path).parent_path() /
                                                                      fs::read_symlink(on_disk)),
                              "every link points inside the folder");
            }
        }
    }
    // Whatever the archive held, nothing landed beside the folder.
    fuzz::require(std::distance(fs::directory_iterator(scratch()), fs::directory_iterator()) == 1,
                  "nothing is written outside the extraction folder");
    remove_tree(into);
    return 0;
}
