/*
 * Tests the text given for an errno value and the log lines written to stderr by several threads
 * at once. The second test captures stderr, lets the threads finish and then compares what was
 * written line by line with what was sent.
 */
#include "diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::diagnostics {
namespace {

// The expected words are English because a program starts in the C locale until it sets another.
TEST(Diagnostics, NamesAnErrnoValueInTheSystemsWords) {
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(errno_text(EACCES), "Permission denied");
}

TEST(Diagnostics, LinesFromManyThreadsStayWhole) {
    constexpr int THREADS = 8;
    constexpr int LINES = 200;
    // Long enough that a line written in pieces would be cut by another's.
    const std::string filler(300, 'x');
    ::testing::internal::CaptureStderr();
    {
        // The jthreads join when this vector is destroyed at the end of the block, so the capture
        // is read after the last line was written.
        std::vector<std::jthread> writers;
        for (int t = 0; t < THREADS; ++t) {
            writers.emplace_back([t, &filler] {
                for (int i = 0; i < LINES; ++i) {
                    log_line("thread " + std::to_string(t), filler + " " + std::to_string(i));
                }
            });
        }
    }
    std::istringstream written(::testing::internal::GetCapturedStderr());
    // Thread and line numbers make 8 * 200 = 1600 different lines. A set fits, since the order
    // between threads is open.
    std::set<std::string> expected;
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < LINES; ++i) {
            expected.insert("thread " + std::to_string(t) + ": " + filler + " " +
                            std::to_string(i));
        }
    }
    std::set<std::string> seen;
    for (std::string line; std::getline(written, line);) {
        // A line cut or mixed with another matches none of the expected ones.
        EXPECT_TRUE(expected.contains(line)) << line;
        seen.insert(line);
    }
    // As each seen line is also checked above, equal sizes mean that none was lost.
    EXPECT_EQ(seen.size(), expected.size());
}

}  // namespace
}  // namespace orvane::diagnostics
