// UTF-8 as Unicode defines it: the one set of checks the modules share, so
// that a URL, a signature file and a download name all agree on what is text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::utf8 {

// What stands in for bytes that are not text.
constexpr char32_t REPLACEMENT = U'\uFFFD';

// One scalar value and the number of bytes that encode it.
struct Decoded {
    char32_t value;
    std::size_t length;
};

// The scalar value whose encoding starts at text[at] (at < text.size()).
// Nothing where no well-formed sequence starts there: a continuation byte,
// a byte that never occurs in UTF-8, a sequence cut short, an overlong form,
// a surrogate or a value beyond U+10FFFF.
std::optional<Decoded> decode(std::string_view text, std::size_t at);

// Whether all of the text is well-formed UTF-8, by the rules of decode.
bool valid(std::string_view text);

// Appends the encoding of a scalar value.
void append(std::string& out, char32_t value);

}  // namespace orvane::utf8
