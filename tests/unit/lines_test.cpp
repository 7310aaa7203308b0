#include "text/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::text {
namespace {

TEST(Lines, SplitsAtLineFeedsAndDropsACarriageReturnThatEndsALine) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},  // a final line feed starts no empty line
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\n", {"a", ""}},
        {"\n", {""}},
        {"a\rb\n", {"a\rb"}},  // only at the end of a line
        {"a\r", {"a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(c.text), c.lines) << '"' << std::string(c.text) << '"';
    }
}

}  // namespace
}  // namespace orvane::text
