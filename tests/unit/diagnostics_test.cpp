#include "diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvane::diagnostics {
namespace {

TEST(Diagnostics, NamesAnErrnoValueInTheSystemsWords) {
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(errno_text(EACCES), "Permission denied");
}

}  // namespace
}  // namespace orvane::diagnostics
