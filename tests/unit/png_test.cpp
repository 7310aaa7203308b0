/*
 * Covers decode_png() with one real icon and a table of malformed inputs, each of which must give
 * an Invalid error with an exact message. All but the GIF case build on HEAD, whose 8 signature
 * bytes and 25-byte IHDR chunk put the next chunk at byte 33, the offset that the messages name.
 */
#include <gmock/gmock.h>

#include "embedded.hpp"
#include "image/image.hpp"

namespace orvane::image {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The PNG signature and the header of a 1 x 1 RGBA image, CRC included.
constexpr auto HEAD =
    "\x89PNG\r\n\x1a\n"
    "\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89"sv;

TEST(Png, DecodesTheTrayIcon) {
    auto image = decode_png(embedded::tray_icon_png());
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 128u);
    EXPECT_EQ(image->height, 128u);
    EXPECT_EQ(image->pixels.size(), 128u * 128u * 4u);
}

TEST(Png, ChunksThatClaimMoreThanTheBytesLeftNeverReachTheDecoder) {
    struct Case {
        const char* what;
        // The s suffix on the literals keeps their NUL bytes; a plain literal would end at the
        // first one.
        std::string bytes;
        std::string message;
    };
    // The bytes said to follow leave out the chunk's 4 CRC bytes: 200 filler bytes give 196, and
    // the 4 zeros after tEXt give 0. In the last case the size limit is reported, not a fault in
    // the zero bytes after HEAD, so the total size is checked before the chunks are walked.
    const Case cases[] = {
        // 45 bytes that would have the decoder allocate and clear 2 GiB for
        // the text of one tEXt chunk.
        {"a text chunk of 2 GiB", std::string(HEAD) + "\x7f\xff\xff\xfftEXt\x00\x00\x00\x00"s,
         "PNG chunk tEXt at byte 33 declares 2147483647 bytes, but only 0 follow"},
        {"an image data chunk longer than the file",
         std::string(HEAD) + "\x00\x00\x01\x00IDAT"s + std::string(200, 'x'),
         "PNG chunk IDAT at byte 33 declares 256 bytes, but only 196 follow"},
        {"the largest length there is", std::string(HEAD) + "\xff\xff\xff\xffzTXt\x00\x00\x00\x00"s,
         "PNG chunk zTXt at byte 33 declares 4294967295 bytes, but only 0 follow"},
        {"a chunk header cut short", std::string(HEAD) + "\x00\x00\x00"s,
         "PNG cut short in the chunk at byte 33"},
        {"no end", std::string(HEAD), "PNG ends without an IEND chunk"},
        {"a chunk type that is not four letters",
         std::string(HEAD) + "\x00\x00\x00\x00t\x01Xt\x00\x00\x00\x00"s,
         "PNG chunk at byte 33 has no valid type"},
        {"not a PNG", "GIF89a", "not a PNG: no PNG signature"},
        {"more than an image may take", std::string(HEAD) + std::string(MAX_PNG_BYTES, '\0'),
         "PNG of " + std::to_string(HEAD.size() + MAX_PNG_BYTES) + " bytes is over the limit of " +
             std::to_string(MAX_PNG_BYTES)},
    };
    for (const auto& c : cases) {
        auto image = decode_png(c.bytes);
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.error().kind, ErrorKind::Invalid) << c.what;
        EXPECT_EQ(image.error().message, c.message) << c.what;
    }
}

}  // namespace
}  // namespace orvane::image
