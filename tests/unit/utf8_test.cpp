#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace orvane::utf8 {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, DecodesTheShortestFormOfEveryScalarValueAndRoundTrips) {
    struct Case {
        std::string_view bytes;
        char32_t value;
    };
    const Case cases[] = {
        {"\0"sv, 0x0},
        {"\x7f", 0x7f},
        {"\xc2\x80", 0x80},
        {"\xc3\xa9", 0xe9},
        {"\xdf\xbf", 0x7ff},
        {"\xe0\xa0\x80", 0x800},
        {"\xe2\x82\xac", 0x20ac},
        {"\xed\x9f\xbf", 0xd7ff},  // either side of the surrogates
        {"\xee\x80\x80", 0xe000},
        {"\xef\xbf\xbf", 0xffff},
        {"\xf0\x90\x80\x80", 0x10000},
        {"\xf0\x9f\x98\x80", 0x1f600},
        {"\xf4\x8f\xbf\xbf", 0x10ffff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        // Followed by more text, which the decoder must leave alone.
        const std::string text = std::string(c.bytes) + "z";
        const auto decoded = decode(text, 0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->value, c.value);
        EXPECT_EQ(decoded->length, c.bytes.size());
        EXPECT_TRUE(valid(text));
        std::string encoded;
        append(encoded, c.value);
        EXPECT_EQ(encoded, c.bytes);
    }
}

TEST(Utf8, RefusesWhatIsNotWellFormed) {
    const std::string_view cases[] = {
        "\xc0\x80",  // overlong forms: U+0000 in two, three and four bytes, U+07FF, U+FFFF
        "\xc1\xbf",
        "\xe0\x80\x80",
        "\xe0\x9f\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xed\xa0\x80",  // surrogates, first and last
        "\xed\xbf\xbf",
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xf5\x80\x80\x80",
        "\xf8\x88\x80\x80\x80",
        "\xc3",  // cut short
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\x80",  // bare continuation bytes
        "\xbf",
        "\xe2\x28\xa1",  // a lead byte followed by ASCII
        "\xfe",
        "\xff",
    };
    for (std::string_view bad : cases) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        EXPECT_FALSE(decode(bad, 0));
        EXPECT_FALSE(valid(bad));
        // Anywhere in otherwise sound text.
        EXPECT_FALSE(valid("caf\xc3\xa9 " + std::string(bad) + " ok"));
    }
}

TEST(Utf8, DecodesFromAnOffsetAndStopsAtTheEndOfTheText) {
    const std::string_view text = "a\xc3\xa9\xe2\x82";
    const auto e_acute = decode(text, 1);
    ASSERT_TRUE(e_acute);
    EXPECT_EQ(e_acute->value, 0xe9u);
    EXPECT_EQ(e_acute->length, 2u);
    EXPECT_FALSE(decode(text, 2));  // a continuation byte
    EXPECT_FALSE(decode(text, 3));  // the text ends inside the sequence
    EXPECT_FALSE(decode(text.substr(0, 2), 1));
    EXPECT_TRUE(valid(""));
    EXPECT_TRUE(valid(text.substr(0, 3)));
}

}  // namespace
}  // namespace orvane::utf8
