#include <png.h>

#include <memory>

#include "image/image.hpp"

namespace orvane::image {
namespace {

constexpr std::uint32_t MAX_SIDE = 4096;

struct ImageReader {
    png_image image{};
    ImageReader() { image.version = PNG_IMAGE_VERSION; }
    ~ImageReader() { png_image_free(&image); }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
};

}  // namespace

Result<Rgba> decode_png(std::string_view bytes) {
    ImageReader reader;
    if (!png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size())) {
        return fail(ErrorKind::Invalid, std::string("not a readable PNG: ") + reader.image.message);
    }
    if (reader.image.width == 0 || reader.image.height == 0 || reader.image.width > MAX_SIDE ||
        reader.image.height > MAX_SIDE) {
        return fail(ErrorKind::Invalid, "PNG dimensions out of range");
    }
    reader.image.format = PNG_FORMAT_RGBA;
    Rgba out;
    out.width = reader.image.width;
    out.height = reader.image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(reader.image));
    if (!png_image_finish_read(&reader.image, nullptr, out.pixels.data(), 0, nullptr)) {
        return fail(ErrorKind::Invalid, std::string("corrupt PNG: ") + reader.image.message);
    }
    return out;
}

}  // namespace orvane::image
