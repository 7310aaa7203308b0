// The parser is the WHATWG basic URL parser without a base URL and without
// state overrides: the shell only ever judges absolute URLs of documents and
// navigations, and a relative one is an error rather than something to guess
// a base for. It works on UTF-8 bytes; every byte of a non-ASCII code point
// is in every percent-encode set, so encoding byte by byte gives the same
// result as encoding code point by code point.
#include "url/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "text/utf8.hpp"

namespace orvane::url {
namespace {

// What the byte readers in parse_ipv6 and parse return past the end. Real bytes are read as 0 to
// 255, so no input byte equals it, not even NUL.
constexpr int kEof = -1;

// The character tests take an int so that kEof can be passed straight in; it fails each of them.
// They compare ASCII ranges and do not depend on the locale.
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex accepts. Setting bit 0x20 lower-cases a letter: 'F' is 0x46,
// becomes 0x66, and 0x66 - 0x61 + 10 gives 15.
int hex_value(int c) {
    if (is_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters pass through, so a whole string
// can be lowered byte by byte.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = lower(c);
    }
    return out;
}

// ---- Percent-encoding -----------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets nest: Userinfo includes Path, which includes Query, so a character added to Query is
// encoded in all of them. '%' is in no set, so an escape already present in the input is kept and
// does not become "%25".
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) {
        return true;
    }
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Must not be given kEof: the cast would turn -1 into 0xFF and write "%FF". The high four bits
// choose the first digit and the low four the second, so a space, 0x20, becomes "%20".
void append_encoded(std::string& out, int c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    if (!in_set(byte, set)) {
        out += static_cast<char>(byte);
        return;
    }
    constexpr std::string_view digits = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the string: for "%41" i + 2 is 2 and the size is 3, so it
        // decodes to "A". An incomplete escape stays as written, and parse_host then refuses its
        // '%'.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            // Skips the two digits, so the output is not decoded a second time: "%2541" gives
            // "%41", not "A".
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// ---- Hosts ------------------------------------------------------------------------

bool forbidden_host(unsigned char c) {
    // '%' is not listed, because an opaque host may carry escapes. forbidden_domain adds it for
    // hosts that are already decoded.
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain(unsigned char c) {
    // Domains are tested after percent-decoding, so a '%' found here came from a broken escape or
    // was itself encoded; neither can be part of a name.
    return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// Two digits after "00" are enough, because the bytes the two tests above forbid are all ASCII.
// '<' is reported as U+003C.
Error forbidden_code_point(unsigned char c) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string message = "invalid host: forbidden code point U+00";
    message += digits[c >> 4];
    message += digits[c & 0xf];
    return Error{ErrorKind::Invalid, std::move(message)};
}

// Returns at least one part, so callers may use back() without checking. "1.2." gives "1", "2" and
// an empty part. The parts are views into s and must not outlive its text.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(at + 1);
    }
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. Pieces are filled from the left, compress remembers the
// index just after a "::", and the pieces written after it are moved to the right end once the
// input is used up.
Result<Ipv6> parse_ipv6(std::string_view in) {
    const auto malformed = [] {
        return fail(ErrorKind::Invalid, "invalid host: bad IPv6 address");
    };
    const auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
    };
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // A leading colon is valid only as half of "::". Counting a piece for it makes "::" stand for
    // at least one zero piece.
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return malformed();
        }
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) {
            return malformed();
        }
        // The single colon after a piece is consumed together with that piece, so a colon met here
        // completes a "::". A second one is refused, since the zeros could not be divided between
        // the two.
        if (at(p) == ':') {
            if (compress) {
                return malformed();
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Reads at most four digits. A fifth is then neither a colon nor the end and is refused
        // below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0 || piece > 6) {
                return malformed();
            }
            // The digits were read as hex, so the position goes back to read them again as
            // decimal.
            p -= length;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) {
                        return malformed();
                    }
                    ++p;
                }
                if (!is_digit(at(p))) {
                    return malformed();
                }
                std::optional<unsigned> number;
                while (is_digit(at(p))) {
                    const auto digit = static_cast<unsigned>(at(p) - '0');
                    // A number that is already 0 may not take another digit: "0" is accepted and
                    // "01" is refused.
                    if (number == 0u) {
                        return malformed();  // no leading zeros
                    }
                    number = number.value_or(0) * 10 + digit;
                    if (*number > 255) {
                        return malformed();
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return malformed();
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the very end is refused here. A closing "::" passes, because
            // another colon follows the one just consumed.
            if (at(p) == kEof) {
                return malformed();
            }
        } else if (at(p) != kEof) {
            return malformed();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Moves the pieces after the "::" to the end, last one first. "1::2" leaves 1, 0, 2 with piece
    // at 3 and compress at 2, so one swap carries the 2 from index 2 to index 7 and zeros fill the
    // gap.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return malformed();
    }
    return address;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces
// compressed to "::".
std::string serialize_ipv6(const Ipv6& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece from being compressed, and the strict comparison below
    // keeps the first of two equally long runs.
    std::size_t longest = 1;
    for (std::size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < address.size() && address[end] == 0) {
            ++end;
        }
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }
    std::string out = "[";
    bool skipping_zeros = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (skipping_zeros && address[i] == 0) {
            continue;
        }
        skipping_zeros = false;
        if (compress == i) {
            // A piece before the run has already written one colon, so one more completes the
            // "::". At index 0 nothing has been written and both are needed.
            out += i == 0 ? "::" : ":";
            skipping_zeros = true;
            continue;
        }
        // Four digits hold any 16-bit value, so to_chars cannot run out of room. It does not pad:
        // 0x0102 prints as "102".
        std::array<char, 4> hex{};
        const auto result = std::to_chars(hex.data(), hex.data() + hex.size(), address[i], 16);
        out.append(hex.data(), result.ptr);
        if (i != address.size() - 1) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// A decimal, octal ("0" prefix) or hex ("0x" prefix) number; values beyond
// 32 bits saturate, as no IPv4 part can hold them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part, as in "1..2", is no number. A bare "0x" is one: the prefix is removed, the
    // loop does not run and the value stays 0.
    if (s.empty()) {
        return std::nullopt;
    }
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        // "010" is read as 8, and "08" is no number at all. A lone "0" is too short for this
        // branch and stays decimal.
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : s) {
        const bool ok = radix == 16 ? is_hex(c) : radix == 8 ? (c >= '0' && c <= '7') : is_digit(c);
        if (!ok) {
            return std::nullopt;
        }
        // With the value held at 2^32, the next step reaches at most 2^32 * 16 + 15, so a long run
        // of digits cannot overflow 64 bits. The range checks in parse_ipv4 refuse the clamped
        // value.
        value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(c)),
                                        std::uint64_t{1} << 32);
    }
    return value;
}

// A host whose last label (ignoring one trailing dot) is a number is an IPv4
// address, or nothing: "example.1" must not reach DNS as a name.
bool ends_in_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const auto last = parts.back();
    // Digits alone are enough, even where the number does not parse: "09" is not valid octal, yet
    // it counts here so that parse_ipv4 refuses the host and it is not taken for a name.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, each in any base parse_ipv4_number knows, and always prints four
// decimal numbers. That way different spellings of one address end up as the same host.
Result<std::string> parse_ipv4(std::string_view host) {
    const auto malformed = [] {
        return fail(ErrorKind::Invalid, "invalid host: bad IPv4 address");
    };
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return malformed();
    }
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return malformed();
        }
        numbers.push_back(*number);
    }
    const std::size_t last = numbers.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        if (numbers[i] > 255) {
            return malformed();
        }
    }
    // The last number fills every byte the parts before it left.
    if (numbers[last] >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return malformed();
    }
    std::uint64_t address = numbers[last];
    for (std::size_t i = 0; i < last; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xff);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

// One label to ASCII. Plain ASCII labels only need lower-casing (that is all
// the IDNA mapping does to them, with the STD3 rules off), which also spares
// them libidn2's hyphen checks that browsers do not apply. Non-ASCII labels
// and "xn--" labels go through libidn2's UTS#46 non-transitional processing,
// which maps (lower-cases, NFC) and validates, and rejects bad punycode.
Result<std::string> label_to_ascii(std::string_view label) {
    const bool ascii = std::all_of(label.begin(), label.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The prefix is lowered before the comparison, so "XN--" also goes to libidn2 and is not
    // passed through as a plain label.
    if (ascii && !lower(label.substr(0, 4)).starts_with("xn--")) {
        return lower(label);
    }
    // The label is a view into a longer name, while libidn2 needs a terminated string, hence the
    // copy.
    const std::string terminated(label);
    std::uint8_t* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(terminated.c_str()),
                                  &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // Takes ownership before rc is examined, so the buffer is freed on the error path as well. If
    // output stayed null, the deleter is not called.
    const std::unique_ptr<std::uint8_t, decltype(&idn2_free)> owned(output, idn2_free);
    if (rc != IDN2_OK) {
        return fail(ErrorKind::Invalid, std::string("invalid host: ") + idn2_strerror(rc));
    }
    return std::string(reinterpret_cast<const char*>(output));
}

// The length of the label separator at the start of s: '.' or one of the
// ideographic full stops IDNA maps to it (U+3002, U+FF0E, U+FF61); 0 if none.
std::size_t separator_length(std::string_view s) {
    if (s.starts_with('.')) {
        return 1;
    }
    // Each stop takes three bytes in UTF-8. A lead byte does not occur inside another valid
    // character, so testing at every byte offset does not match in the middle of one.
    for (const std::string_view stop : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
        if (s.starts_with(stop)) {
            return stop.size();
        }
    }
    return 0;
}

// Converts one label at a time and joins the results with '.', whichever separator the input used.
// Empty labels are kept, so "a." stays "a.". The loop goes one step past the last byte to take the
// final label.
Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t separator = i < domain.size() ? separator_length(domain.substr(i)) : 0;
        if (i < domain.size() && separator == 0) {
            continue;
        }
        auto label = label_to_ascii(domain.substr(start, i - start));
        if (!label) {
            return label;
        }
        out += *label;
        if (i >= domain.size()) {
            return out;
        }
        out += '.';
        // The loop's own ++i adds the remaining step: after a three-byte stop, i moves by 2 here
        // and by 1 there, and start is the byte that follows.
        i += separator - 1;
        start = i + 1;
    }
}

// A bracketed host is an IPv6 address under any scheme. Other hosts stay opaque when the scheme is
// not special; in a special URL they are decoded, converted to ASCII and, if the last label is a
// number, read as IPv4.
Result<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (input.size() < 2 || !input.ends_with(']')) {
            return fail(ErrorKind::Invalid, "invalid host: bad IPv6 address");
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::unexpected(address.error());
        }
        return serialize_ipv6(*address);
    }
    if (!special) {
        // An opaque host: kept as written, only C0 controls and non-ASCII
        // percent-encoded.
        std::string out;
        for (char c : input) {
            if (forbidden_host(static_cast<unsigned char>(c))) {
                return std::unexpected(forbidden_code_point(static_cast<unsigned char>(c)));
            }
            append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return out;
    }
    const std::string domain = percent_decode(input);
    // Checked before IDNA too: libidn2 reads a NUL-terminated string and must
    // not see a name cut short at a decoded "%00".
    for (char c : domain) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && forbidden_domain(byte)) {
            return std::unexpected(forbidden_code_point(byte));
        }
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return ascii;
    }
    if (ascii->empty()) {
        return fail(ErrorKind::Invalid, "empty host");
    }
    // Again after IDNA: mapping turns e.g. a fullwidth '<' into '<'.
    for (char c : *ascii) {
        if (forbidden_domain(static_cast<unsigned char>(c))) {
            return std::unexpected(forbidden_code_point(static_cast<unsigned char>(c)));
        }
    }
    // Tested on the converted name, since digits may have been percent-encoded or fullwidth in the
    // input and are plain ASCII only now.
    if (ends_in_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

// ---- Paths ------------------------------------------------------------------------

bool is_single_dot(std::string_view s) {
    // The path state does not decode escapes, so the dot tests must also know "%2e", in either
    // case.
    return s == "." || lower(s) == "%2e";
}

bool is_double_dot(std::string_view s) {
    const auto l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// '|' counts as the colon here; the path state later stores "C|" as "C:".
bool is_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    // "file" is special but has no default port, so it has to be named separately.
    return scheme == "file" || default_port(scheme).has_value();
}

std::string strip_ignored(std::string_view s) {
    // The cast matters: where char is signed, bytes from 0x80 up would compare as negative and be
    // stripped like control characters.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) {
        s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) {
        s.remove_suffix(1);
    }
    std::string out;
    out.reserve(s.size());
    // Tabs and line breaks vanish anywhere in the text, even inside the scheme. Spaces in the
    // middle stay, for the parser to encode or refuse.
    for (char c : s) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

Result<Url> parse(std::string_view raw) {
    Reading ignored;
    return parse(raw, ignored);
}

Result<Url> parse(std::string_view raw, Reading& reading) {
    // Reset before the first early return, so a failed parse does not leave the result of an
    // earlier one behind.
    reading = Reading{};
    // Text that is not UTF-8 (overlong forms, surrogates, beyond U+10FFFF
    // included) did not come from a page: a browser would have replaced such
    // bytes before handing us the URL, so it is not worth guessing at.
    if (!utf8::valid(raw)) {
        return fail(ErrorKind::Invalid, "URL is not valid UTF-8");
    }
    const std::string input = strip_ignored(raw);
    if (input.empty()) {
        return fail(ErrorKind::Invalid, "empty URL");
    }
    // Signed, because p steps backwards and is compared with this length.
    const auto n = static_cast<std::ptrdiff_t>(input.size());
    const auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)])
                               : kEof;
    };

    Url url;
    std::vector<std::string> segments;  // the path, unless it is opaque
    bool opaque = false;
    bool special = false;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    unsigned port_value = 0;
    std::string buffer;
    State state = State::SchemeStart;

    // The host ends at a port's colon or at the path: the buffer becomes the
    // URL's host. Only a special URL's host may not be empty before a path;
    // no host may be empty before a port.
    const auto take_host = [&](bool empty_refused) -> Result<> {
        if (empty_refused) {
            return fail(ErrorKind::Invalid, "empty host");
        }
        auto host = parse_host(buffer, special);
        if (!host) {
            return std::unexpected(host.error());
        }
        url.host = std::move(*host);
        url.has_authority = true;
        buffer.clear();
        return {};
    };

    // Each state sees one code point (kEof past the end); "--p" hands the same
    // one to the next state.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (!is_alpha(c)) {
                    return fail(ErrorKind::Invalid, "relative URL without a base");
                }
                buffer += lower(static_cast<char>(c));
                state = State::Scheme;
                break;

            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    // The exchange also empties the buffer, which the later states fill again for
                    // the authority, host, port and path segments.
                    url.scheme = std::exchange(buffer, {});
                    special = is_special(url.scheme);
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // With no slash after the colon the rest is one opaque string: it is not
                        // split into segments, and dots in it are not resolved.
                        opaque = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return fail(ErrorKind::Invalid, "relative URL without a base");
                }
                break;

            case State::SpecialAuthoritySlashes:
                // "https:host" is read as "https://host".
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                // Skips any number of further slashes and backslashes, so extra ones do not
                // produce an empty host.
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Authority:
                // Everything up to the last '@' before the end of the
                // authority is userinfo: "https://a.example@b.example/" is a
                // page on b.example.
                if (c == '@') {
                    // The earlier '@' turned out to belong to the userinfo, so it is put back in
                    // escaped form. "a:b@c@d" ends with username "a", password "b%40c" and host
                    // "d".
                    if (at_sign_seen) {
                        buffer.insert(0, "%40");
                    }
                    at_sign_seen = true;
                    for (char b : buffer) {
                        // Only the first colon separates the username from the password. The flag
                        // outlives this '@', so later colons are data and become "%3A".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(b), EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) {
                        return fail(ErrorKind::Invalid, "missing host after credentials");
                    }
                    // The buffered bytes are the host after all, so p goes back for the Host state
                    // to read them again. With three bytes buffered and p at 11, p becomes 7 and
                    // the loop's ++p gives 8, the first of them.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Host:
                // Colons inside brackets belong to an IPv6 address and must not start a port.
                if (c == ':' && !inside_brackets) {
                    if (auto taken = take_host(buffer.empty()); !taken) {
                        return std::unexpected(taken.error());
                    }
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    --p;
                    if (auto taken = take_host(special && buffer.empty()); !taken) {
                        return std::unexpected(taken.error());
                    }
                    state = State::PathStart;
                } else {
                    if (c == '[') {
                        inside_brackets = true;
                    } else if (c == ']') {
                        inside_brackets = false;
                    }
                    buffer += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (is_digit(c)) {
                    port_value = port_value * 10 + static_cast<unsigned>(c - '0');
                    // Checked after each digit, so the value is at most 65535 before the next
                    // multiplication and cannot overflow, however many digits follow.
                    if (port_value > 65535) {
                        return fail(ErrorKind::Invalid, "invalid port");
                    }
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    // A colon without digits leaves the port empty and port_written false. A
                    // default port that was written out is dropped from url.port, as with 443 for
                    // https, and then only port_written still shows it.
                    if (!buffer.empty()) {
                        reading.port_written = true;
                        const auto port = static_cast<std::uint16_t>(port_value);
                        url.port = port == default_port(url.scheme)
                                       ? std::nullopt
                                       : std::optional<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail(ErrorKind::Invalid, "invalid port");
                }
                break;

            case State::File:
                // File URLs carry an authority whatever number of slashes the input had, so text()
                // prints "file:" with "//" even when the host is empty.
                url.host.clear();
                url.has_authority = true;
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_drive_letter(buffer)) {
                        // "file://C:/x": the drive letter is the first path
                        // segment, not a host; the path state takes the buffer.
                        state = State::Path;
                    } else {
                        if (!buffer.empty()) {
                            auto host = parse_host(buffer, true);
                            if (!host) {
                                return std::unexpected(host.error());
                            }
                            // An empty host and "localhost" both mean the local machine, so they
                            // are stored alike and the two spellings print the same.
                            url.host = *host == "localhost" ? "" : std::move(*host);
                            buffer.clear();
                        }
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                // A special URL gets a path even where the input has none: what is not a slash
                // goes back to the Path state, which at the end of the input adds one empty
                // segment and so gives "/".
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') {
                        --p;
                    }
                } else if (c == '?') {
                    // Makes the query present but empty, so a bare '?' is not lost when the URL is
                    // printed.
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') {
                        --p;
                    }
                }
                break;

            case State::Path: {
                // A backslash separates segments only in special URLs; elsewhere it is an ordinary
                // path character.
                const bool slash = c == '/' || (special && c == '\\');
                if (c == kEof || slash || c == '?' || c == '#') {
                    if (is_double_dot(buffer)) {
                        // A drive letter is never popped off a file path.
                        const bool keep = url.scheme == "file" && segments.size() == 1 &&
                                          is_drive_letter(segments[0]) && segments[0][1] == ':';
                        if (!keep && !segments.empty()) {
                            segments.pop_back();
                        }
                        // When a dot segment is the last one, an empty segment keeps the closing
                        // slash: "/a/b/.." becomes "/a/". In the middle of a path the following
                        // slash already does that.
                        if (!slash) {
                            segments.emplace_back();
                        }
                    } else if (is_single_dot(buffer)) {
                        if (!slash) {
                            segments.emplace_back();
                        }
                    } else {
                        // Only the first segment of a file path can be a drive, and writing it
                        // with ':' lets the test for ".." above recognise it.
                        if (url.scheme == "file" && segments.empty() && is_drive_letter(buffer)) {
                            buffer[1] = ':';
                        }
                        segments.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    // Encoding before the dot tests does not disturb them, since neither '.' nor
                    // '%' is in the path set.
                    append_encoded(buffer, c, EncodeSet::Path);
                }
                break;
            }

            case State::OpaquePath:
                if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // Written straight to url.path and not to segments, which is why the assembly
                    // after the loop leaves opaque URLs alone.
                    append_encoded(url.path, c, EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // The special set adds the apostrophe, which becomes "%27" in an https query
                    // and stays as written in that of a scheme that is not special.
                    append_encoded(*url.query, c,
                                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;

            case State::Fragment:
                if (c != kEof) {
                    append_encoded(*url.fragment, c, EncodeSet::Fragment);
                }
                break;
        }
        if (p >= n) {
            break;
        }
    }

    if (!opaque) {
        for (const auto& segment : segments) {
            url.path += '/';
            url.path += segment;
        }
    }
    return url;
}

// Joins the stored parts without encoding them again, so what parse produced is printed as it
// stands. Code that fills a Url by hand has to store parts that are already encoded.
std::string Url::text() const {
    std::string out = scheme + ":";
    if (has_authority) {
        out += "//";
        // The '@' appears if either part is present, so a password without a username still prints
        // as ":" and the password before it.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':';
                out += password;
            }
            out += '@';
        }
        out += host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (path.starts_with("//")) {
        // Without "/." the first empty segment would read back as an authority.
        out += "/.";
    }
    out += path;
    // Asks whether there is a query, not whether it is empty, so "foo:x?" keeps its question mark;
    // the fragment below works the same way.
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

std::string origin(const Url& url) {
    // The opaque path of a blob URL is itself a URL, and its origin counts. Only http and https
    // are accepted inside, so the recursion goes one level deep.
    if (url.scheme == "blob") {
        const auto inner = parse(url.path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
            return origin(*inner);
        }
        return "null";
    }
    // "null" marks an origin that equals no other, so two results of "null" must not be taken for
    // the same origin.
    if (url.scheme == "file" || !default_port(url.scheme)) {
        return "null";
    }
    // Credentials, path and query are left out. parse has already dropped a default port, so an
    // https URL gives the same text with or without a written 443.
    std::string out = url.scheme + "://" + url.host;
    if (url.port) {
        out += ':';
        out += std::to_string(*url.port);
    }
    return out;
}

}  // namespace orvane::url
