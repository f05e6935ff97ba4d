// The sizes at which the code changes route: the block a loop works in, a
// length past which an array leaves the stack or a route ends, the count
// from which a sample is taken.
//
// Each is named once, here, with its reason, and the code uses it from here.
// The tests read this file and cross every constant in it at T - 1, T and
// T + 1 with every kind of input, so that both sides of a threshold added
// here are tested. No Python.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tidy {

// From this size on, a work array asks the kernel for huge pages (on Linux,
// where the system leaves them to madvise), as NumPy does for its arrays:
// the radix sort's scattered writes then miss the TLB far less, and the
// array is faulted in a few hundred times fewer (about a fifth off a radix
// sort of 10^6 to 10^7 values, measured here).
inline constexpr size_t kHugePagesFrom = size_t{4} << 20;

}  // namespace tidy

namespace tidy::detail {

// A test build may poll far more often (TIDY_POLL_WORK, CMakeLists.txt).
#ifndef TIDY_POLL_WORK
#define TIDY_POLL_WORK (size_t{1} << 20)
#endif

// Units of work between two polls: 2^20 element steps, at most a few
// milliseconds (a bubble comparison takes about 0.4 ns, a radix pass 2-3 ns
// an element, the counting sort's write-out 1-2 ns a counter), so a poll
// costs one indirect call per million steps or so.
inline constexpr size_t kPollWork = TIDY_POLL_WORK;
static_assert(kPollWork >= 2, "a radix pass takes kPollWork / 2 steps between charges");

// Passes a sweep. A pass alone is one chain, each comparison waiting for the
// one before it; with three or more passes in a sweep the arithmetic units
// are the limit instead. Six measured a little faster than three or four on
// x86-64 (gcc -O2 and -O3, n = 10^4) and eight no faster; six carried
// elements and the one in flight still fit in registers.
inline constexpr size_t kBubblePassesPerSweep = 6;

// Elements a block of Lomuto's partition takes at once.
inline constexpr int kLomutoBlock = 64;

// Ranges shorter than this take the plain loop: too short for the
// branch-free loop's extra stores to pay off.
inline constexpr int32_t kShortRange = 8;

// A split whose smaller part holds less than 1/kSkewedSplit of the range
// marks the input as skewed (many duplicates, or presorted), and the next
// partition of its parts takes the plain loop.
inline constexpr int32_t kSkewedSplit = 64;

// Runs of up to this many equal values are written by one fill_n, with no
// poll in between: as many as a poll's worth of steps. The counting sort of
// n values meets a longer run only when n is larger.
inline constexpr uint64_t kLongestUnpolledRun = kPollWork;

// Counters on at most this many pages of 4 KiB cost at most kPollWork / 8
// units of first touches in all (1024 units a page, counting_sort.hpp), which
// the count leaves uncharged; over more, the count charges them.
inline constexpr uint64_t kUnchargedCounterPages = kPollWork / 1024 / 8;

// Elements the zero-fill scan reads as one block, with no early exit inside
// it, so that the compiler vectorises the block; the first block holding
// anything but 0 ends the scan.
inline constexpr size_t kZeroScanBlock = 4096;

// Below this many keys each key's digits are counted on their own: the
// group counters cost a fixed 4000 zeroed entries and up to 10000 folding
// steps per call, more than counting every digit of every key (measured on
// 10^2 to 10^4 keys, the two cross between 1000 and 2000).
inline constexpr size_t kGroupCountingMinKeys = 1024;

}  // namespace tidy::detail

namespace tidy::list {

// The read asks for the int object this many items ahead to be brought into
// the cache. Ints of a shuffled or long-lived list lie anywhere in memory,
// and waiting for each one in turn is most of the read's cost; 16 was the
// best of 8 to 64 on 10^6 shuffled items (8 and 32 were slower).
inline constexpr std::ptrdiff_t kReadAhead = 16;

// The same for the slots of a gather in sorted order, which lie anywhere in
// an array of n pointers.
inline constexpr std::ptrdiff_t kGatherAhead = 64;

// Items read between two looks for a SIGINT, a few milliseconds' worth.
inline constexpr std::ptrdiff_t kReadBlock = std::ptrdiff_t{1} << 20;

}  // namespace tidy::list

namespace tidy::items {

// Lists up to this long are sorted in arrays on the stack.
inline constexpr size_t kStackItems = 64;

// From this many values on, repeats are looked for in a sample of
// kRepeatSample of them, evenly spaced; below it the span alone decides.
inline constexpr size_t kSampleFrom = size_t{1} << 14;

// Values in that sample, one every n / kRepeatSample of the n values; the
// sample shows few enough repeats when it holds at most
// 3 kRepeatSample^2 / 4n equal pairs (item_route.hpp says why).
inline constexpr size_t kRepeatSample = 4096;
static_assert(kSampleFrom >= kRepeatSample, "the sample takes distinct values");

// Lists longer than this take the int32 route even when their values are
// mostly distinct: taking the items in sorted order, and the result's
// release in that order, miss the cache on nearly every item.
inline constexpr size_t kItemRouteMaxItems = size_t{1} << 22;

}  // namespace tidy::items
