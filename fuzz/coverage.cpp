// Coverage for libFuzzer from g++'s instrumentation.
//
// g++ instruments with -fsanitize-coverage=trace-pc: a call to
// __sanitizer_cov_trace_pc at the start of every basic block, with no guard
// variable and no table of blocks. The libFuzzer runtime Debian ships reads
// coverage only from tables of 8-bit counters and stops the process when
// trace-pc calls it (its own definition is weakened at link time, so this one
// is called). Here each pair of consecutive blocks, an edge, is hashed from
// the two blocks' addresses to one counter of a table in the section where
// libFuzzer looks for extra counters. The calls of g++'s
// -fsanitize-coverage=trace-cmp go to libFuzzer directly, which guides its
// mutations with the compared values.
//
// This file is built without coverage; its hook is also left out of the
// sanitizers, since it runs on every block of every other file.
#include <cstddef>
#include <cstdint>

namespace {

// The largest target has about 60,000 blocks; a table four times that keeps
// hash collisions between the edges a run takes few.
constexpr unsigned COUNTER_BITS = 18;
constexpr std::size_t COUNTERS = std::size_t{1} << COUNTER_BITS;

// libFuzzer finds the table by its section, with nothing to register, and
// clears it before every input.
[[gnu::section("__libfuzzer_extra_counters")]] std::uint8_t counters[COUNTERS];
thread_local std::uint32_t previous_block = 0;

}  // namespace

extern "C" [[gnu::no_sanitize("address", "undefined")]] void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // Fibonacci hashing spreads nearby addresses over the whole table.
    const auto block =
        static_cast<std::uint32_t>((pc * 0x9E3779B97F4A7C15u) >> (64 - COUNTER_BITS));
    // As AFL does: the edge A->B differs from B->A, and a tight loop A->A
    // from any other block's loop.
    ++counters[block ^ previous_block];
    previous_block = block >> 1;
}

// trace-cmp reports floating-point comparisons too, which libFuzzer has no
// hook for: it learns from compared integers and bytes, and the numbers in
// our inputs are text.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
