/*
 * Turns PNG bytes into RGBA pixels with libpng's simplified API. The chunk walk runs first and
 * refuses bad framing; then the header is read, the dimensions are checked, and only then is the
 * pixel buffer allocated and filled. Each refusal returns as an error, and the reader's destructor
 * frees libpng's state on every path.
 */
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include "image/image.hpp"

namespace orvane::image {
namespace {

constexpr std::uint32_t MAX_SIDE = 4096;
constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
// A chunk: its data length (4 bytes, big-endian), its type (4 letters), the
// data, a CRC (4 bytes).
constexpr std::size_t CHUNK_FRAME = 12;

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast keeps bytes from 0x80 up from sign-extending where char is signed. Bytes 00 00
        // 01 02 give 258.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Walks the chunks before the decoder sees them. The decoder allocates (and
// clears) what a chunk declares before it finds that the bytes are not
// there: a 45-byte file declaring a 2 GiB text chunk costs 2 GiB. Here every
// chunk must fit in what is left, up to IEND.
Result<void> check_chunks(std::string_view bytes) {
    if (bytes.size() > MAX_PNG_BYTES) {
        return fail(ErrorKind::Invalid, "PNG of " + std::to_string(bytes.size()) +
                                            " bytes is over the limit of " +
                                            std::to_string(MAX_PNG_BYTES));
    }
    if (!bytes.starts_with(SIGNATURE)) {
        return fail(ErrorKind::Invalid, "not a PNG: no PNG signature");
    }
    for (std::size_t at = SIGNATURE.size(); at < bytes.size();) {
        const std::string where = " at byte " + std::to_string(at);
        if (bytes.size() - at < CHUNK_FRAME) {
            return fail(ErrorKind::Invalid, "PNG cut short in the chunk" + where);
        }
        const std::string_view type = bytes.substr(at + 4, 4);
        if (!std::all_of(type.begin(), type.end(), is_letter)) {
            return fail(ErrorKind::Invalid, "PNG chunk" + where + " has no valid type");
        }
        const std::uint64_t length = big_endian(bytes, at);
        // Cannot wrap below zero, since the frame was just found to fit. In a 45-byte file, a
        // chunk at byte 33 leaves 45 - 33 - 12 = 0 data bytes.
        const std::size_t left = bytes.size() - at - CHUNK_FRAME;
        if (length > left) {
            return fail(ErrorKind::Invalid, "PNG chunk " + std::string(type) + where +
                                                " declares " + std::to_string(length) +
                                                " bytes, but only " + std::to_string(left) +
                                                " follow");
        }
        // The walk stops here, so bytes after this chunk are not examined.
        if (type == "IEND") {
            return {};
        }
        // Stays within the input because length is at most left, and moves at least 12 bytes, so
        // the loop ends.
        at += CHUNK_FRAME + length;
    }
    return fail(ErrorKind::Invalid, "PNG ends without an IEND chunk");
}

struct ImageReader {
    png_image image{};
    ImageReader() { image.version = PNG_IMAGE_VERSION; }
    ~ImageReader() { png_image_free(&image); }
    // A copy would free the same libpng state twice.
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
};

}  // namespace

Result<Rgba> decode_png(std::string_view bytes) {
    if (auto chunks = check_chunks(bytes); !chunks) {
        return std::unexpected(chunks.error());
    }
    ImageReader reader;
    if (!png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size())) {
        return fail(ErrorKind::Invalid, std::string("not a readable PNG: ") + reader.image.message);
    }
    // Checked before the resize below, which caps the buffer at 4096 * 4096 * 4 bytes, 64 MiB.
    if (reader.image.width == 0 || reader.image.height == 0 || reader.image.width > MAX_SIDE ||
        reader.image.height > MAX_SIDE) {
        return fail(ErrorKind::Invalid, "PNG dimensions out of range");
    }
    // Set after the header read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it.
    reader.image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = reader.image.width;
    out.height = reader.image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(reader.image));
    // A row stride of 0 means tightly packed rows, as Rgba expects.
    if (!png_image_finish_read(&reader.image, nullptr, out.pixels.data(), 0, nullptr)) {
        return fail(ErrorKind::Invalid, std::string("corrupt PNG: ") + reader.image.message);
    }
    return out;
}

}  // namespace orvane::image
