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

// From this size on, an array of values that a call is done with before it
// makes its result list gives its pages back to the system (madvise
// DONTNEED): below it the pages matter little, and the call costs more than
// it saves.
inline constexpr size_t kGiveBackFrom = size_t{1} << 20;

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

// Arrays of at most this many elements are sorted by insertion in the radix
// and counting sorts (small_sort.hpp): below it their fixed costs are most of
// their time, ten digit passes with their offsets for keys of ten digits,
// counters over the whole span. Measured on random int32 keys: 57 against
// 229 ns for 8 of them, 766 against 1212 ns for 64; the two cross at about
// 90 value and position pairs and 120 plain values. The length of the arrays
// both modules keep on the stack.
inline constexpr size_t kSmallSortMax = 64;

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

namespace tidy::runs {

// In the run route (run_route.hpp), a kept item followed by this many taken
// out in a row is taken for one out of place itself (larger than the ones
// after it): it is taken out too, and the items after it are looked at
// again.
inline constexpr size_t kTakenOutInARow = 8;

// At most this many kept items are taken out so, one after the other: more,
// and the input is no ascending list with items out of place, but runs, say,
// each below the last.
inline constexpr size_t kTakenBack = 4;

// At most n / kOutOfPlaceShare + kOutOfPlaceFloor items out of place are
// taken out; beyond that the sort's passes cost less than sorting them and
// merging. The prefix of a list looked at so far is held to the same share,
// so that unordered input gives up within a few items.
inline constexpr size_t kOutOfPlaceShare = 16;

// The floor leaves room for one stretch taken out in a row before the item
// that caused it.
inline constexpr size_t kOutOfPlaceFloor = kTakenOutInARow;

// Items at the head of a list that prefix_looks_ordered() reads before the
// counting sort takes the items' references.
inline constexpr size_t kPrefixItems = 32;

// The turns (a step up after steps down, or down after up) among them that
// it lets pass: two runs make one, a swapped pair four. Random values turn
// at about two steps in three.
inline constexpr size_t kPrefixTurns = 4;

// Shorter lists are not looked at: letting go of the references of a short
// list costs less than the look.
inline constexpr size_t kPrefixFrom = 1024;

}  // namespace tidy::runs
