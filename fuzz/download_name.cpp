// The name a download is saved under, from the name a page or its server
// suggests.
#include <climits>

#include "downloads/downloads.hpp"
#include "fuzz.hpp"
#include "text/utf8.hpp"

namespace {

using namespace orvane;

// The longest file name Linux file systems take, in bytes.
constexpr std::size_t NAME_MAX_BYTES = 255;

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool is_bidi_control(char32_t c) {
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = downloads::safe_file_name(fuzz::text(data, size));

    fuzz::require(!name.empty() && name.size() <= downloads::MAX_NAME_BYTES,
                  "a name is never empty nor longer than its limit");
    // Not hidden, and so never "." nor "..".
    fuzz::require(name.front() != '.', "a name never starts with a dot");
    fuzz::require(utf8::valid(name), "a name is UTF-8 text");
    for (std::size_t at = 0; at < name.size();) {
        const auto c = utf8::decode(name, at);
        fuzz::require(c->value != '/' && c->value != '\\', "a name is one component");
        fuzz::require(!is_control(c->value) && !is_bidi_control(c->value),
                      "a name holds no control or bidirectional formatting character");
        at += c->length;
    }
    fuzz::require(downloads::safe_file_name(name) == name, "a safe name stays as it is");

    const std::string numbered = downloads::numbered_name(name, UINT_MAX);
    fuzz::require(numbered.size() <= NAME_MAX_BYTES && numbered.front() != '.',
                  "every numbered name is a file name that is not hidden");
    return 0;
}
