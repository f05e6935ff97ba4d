// Sorting loops over plain int32 memory. tidylist runs all four of them;
// tidyarray runs the bubble, counting and radix sorts (its quick sort is the
// C library's qsort).
//
// No Python, no allocation, nothing that can fail. Every sort takes its
// arrays and their length as a size_t: bubble_sort_int32(a, n),
// quick_sort_int32(a, n), radix_sort_int32(a, scratch, n) and
// counting_sort_int32(in, out, n, range, zeroed_counts). The caller owns the
// scratch and counter memory (heap memory in tidylist, heap memory or NumPy
// arrays private to the call in tidyarray) and lends it for the length of
// one call. The quick and radix sorts also come for IndexedInt32 elements,
// values that carry the position they came from
// (quick_sort_indexed_int32, radix_sort_indexed_int32): the same loops,
// comparing and moving whole elements by their value. The radix and
// counting sorts of int32 values take input already in order (order_int32)
// without their passes.
//
// The loops that can run long also take an Interrupt (interrupt.hpp), last,
// which they ask about once per kPollWork steps, and return true when they
// ran to the end. Stopped, they return false at once: the bubble, quick and
// radix sorts leave their array holding the same elements in some order, and
// the counting sort's output is incomplete. No interrupt given means never
// stopped.
#pragma once

#include "interrupt.hpp"
#include "route_thresholds.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <type_traits>
#include <utility>

namespace tidy {

struct Int32Range {
    int32_t min;
    int32_t max;
};

// A value and the position of the item it was read from, so that a sorted
// array of them tells where each sorted value came from.
struct IndexedInt32 {
    int32_t value;
    uint32_t index;
};

// The value an element is ordered by.
inline int32_t sort_key(int32_t v) {
    return v;
}

inline int32_t sort_key(const IndexedInt32& e) {
    return e.value;
}

namespace detail {

// Smallest and largest key of a[0..n) into range, in blocks of kPollWork.
// Requires n > 0.
template <class Element>
inline bool min_max_keys(const Element* a, size_t n, Int32Range& range, InterruptPoll& poll) {
    int32_t lo = sort_key(a[0]);
    int32_t hi = lo;
    for (size_t start = 0; start < n; start += kPollWork) {
        const size_t end = std::min(n, start + kPollWork);
        for (size_t i = start; i < end; ++i) {
            const int32_t key = sort_key(a[i]);
            lo = key < lo ? key : lo;
            hi = key > hi ? key : hi;
        }
        if (poll.charge(end - start)) {
            return false;
        }
    }
    range = {lo, hi};
    return true;
}

}  // namespace detail

// Smallest and largest of a[0..n) into range. Requires n > 0.
[[nodiscard]] inline bool min_max_int32(const int32_t* a, size_t n, Int32Range& range,
                                        const Interrupt& interrupt = {}) {
    detail::InterruptPoll poll(interrupt);
    return detail::min_max_keys(a, n, range, poll);
}

// Number of values from min to max inclusive: 1 to 2^32, so it needs 64 bits.
inline uint64_t value_span(Int32Range r) {
    return static_cast<uint64_t>(static_cast<int64_t>(r.max) - r.min) + 1;
}

// Order-preserving map of v onto 0 .. 2^32 - 1, taking min to 0. Unsigned
// wrap-around makes this exact for every pair in the int32 range.
inline uint32_t offset_key(int32_t v, int32_t min) {
    return static_cast<uint32_t>(v) - static_cast<uint32_t>(min);
}

inline int32_t from_offset_key(uint32_t key, int32_t min) {
    return static_cast<int32_t>(key + static_cast<uint32_t>(min));
}

// ---------------------------------------------------------------------------
// Ordered input
//
// The radix and counting sorts first look whether their input is in order
// already: ascending input is left as it is, descending input reversed, and
// the digit or counting passes are not run. The result is the one the
// passes would give (for int32 values equal elements cannot be told apart),
// at the cost of one read where the input is ordered and a few comparisons
// where it is not.

enum class Order {
    unordered,
    ascending,   // no element smaller than the one before it (all equal included)
    descending,  // no element larger than the one before it, and not all equal
};

namespace detail {

// The order of a[0..n) by key, read in blocks of kPollWork; false when the
// poll said stop. Stops reading at the first pair that rules out both orders.
template <class Element>
inline bool find_order(const Element* a, size_t n, Order& order, InterruptPoll& poll) {
    size_t i = 1;
    while (i < n && sort_key(a[i]) == sort_key(a[i - 1])) {
        ++i;
    }
    if (i >= n) {
        order = Order::ascending;
        return true;
    }
    const bool up = sort_key(a[i]) > sort_key(a[i - 1]);
    const auto ascending = [](const Element& x, const Element& y) { return sort_key(x) < sort_key(y); };
    const auto descending = [](const Element& x, const Element& y) { return sort_key(x) > sort_key(y); };
    for (size_t start = i; start < n; start += kPollWork) {
        const size_t end = std::min(n, start + kPollWork);
        const bool kept = up ? std::is_sorted(a + start - 1, a + end, ascending)
                             : std::is_sorted(a + start - 1, a + end, descending);
        if (!kept) {
            order = Order::unordered;
            return true;
        }
        if (poll.charge(end - start)) {
            return false;
        }
    }
    order = up ? Order::ascending : Order::descending;
    return true;
}

// Reverses a[0..n) in place, in blocks of kPollWork swaps. Stopped, a holds
// the same elements in some order.
inline bool reverse_int32(int32_t* a, size_t n, InterruptPoll& poll) {
    for (size_t start = 0; start < n / 2; start += kPollWork) {
        const size_t end = std::min(n / 2, start + kPollWork);
        for (size_t i = start; i < end; ++i) {
            std::swap(a[i], a[n - 1 - i]);
        }
        if (poll.charge(end - start)) {
            return false;
        }
    }
    return true;
}

// Writes in[0..n) to out[0..n), which must not overlap it, reversed when
// `reversed`, in blocks of kPollWork.
inline bool copy_int32(const int32_t* in, int32_t* out, size_t n, bool reversed, InterruptPoll& poll) {
    for (size_t start = 0; start < n; start += kPollWork) {
        const size_t end = std::min(n, start + kPollWork);
        if (reversed) {
            std::reverse_copy(in + n - end, in + n - start, out + start);
        } else {
            std::copy(in + start, in + end, out + start);
        }
        if (poll.charge(end - start)) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

// The order of a[0..n): ascending, descending or neither.
[[nodiscard]] inline bool order_int32(const int32_t* a, size_t n, Order& order, const Interrupt& interrupt = {}) {
    detail::InterruptPoll poll(interrupt);
    return detail::find_order(a, n, order, poll);
}

// ---------------------------------------------------------------------------
// Bubble sort

namespace detail {

// One comparison of a pass that carries the larger element along: compares
// the carried element with the next one, keeps the larger as the carried one
// and returns the smaller, which the pass leaves behind. The two selects
// compile to conditional moves for int32, so nothing depends on a branch the
// data could make unpredictable. Equal elements are never exchanged.
template <class T>
inline T bubble_step(T& carried, T next) {
    const bool exchange = carried > next;
    const T smaller = exchange ? next : carried;
    carried = exchange ? carried : next;
    return smaller;
}

// Feeds `next` through the first Stages passes of a sweep, each taking what
// the one before it left behind, and returns what the last of them leaves.
template <size_t Stages, size_t Passes, class T>
inline T feed_bubble_passes(T (&carried)[Passes], T next) {
    [&]<size_t... k>(std::index_sequence<k...>) {
        ((next = bubble_step(carried[k], next)), ...);
    }(std::make_index_sequence<Stages>{});
    return next;
}

// Passes consecutive bubble passes, over a[0..end), a[0..end-1), ...,
// a[0..end-Passes+1), in one sweep. Pass k + 1 needs element j only once
// pass k has left it behind, which it does on reading element j + 1, so
// pass k + 1 trails pass k by one element and all of them end on the same
// step. Each pass is one chain of compare and conditional move through its
// carried element; in one sweep the chains of the passes are independent
// within a step, so they overlap instead of waiting on each other, and each
// element is loaded and stored once for all of them. Every pass makes the
// comparisons it makes alone, in its own order. Requires end > Passes, so
// that every pass compares at least one pair.
template <size_t Passes, class T>
inline void bubble_passes(T* a, size_t end) {
    T carried[Passes];
    // Element j (j < Passes) goes through the j passes already under way
    // and starts pass j as its carried element.
    [&]<size_t... j>(std::index_sequence<j...>) {
        ((carried[j] = feed_bubble_passes<j>(carried, a[j])), ...);
    }(std::make_index_sequence<Passes>{});
    for (size_t j = Passes; j < end; ++j) {
        a[j - Passes] = feed_bubble_passes<Passes>(carried, a[j]);
    }
    // Each pass ends by putting down its carried element at the end of its
    // range, the first pass last in the array.
    [&]<size_t... k>(std::index_sequence<k...>) {
        ((a[end - 1 - k] = carried[k]), ...);
    }(std::make_index_sequence<Passes>{});
}

// The bubble sort of a[0..n) by sweeps of kBubblePassesPerSweep passes, the
// last few passes one at a time. Each sweep is charged to the poll after it
// ends, so the inner loop is untouched and a stop leaves whole passes made.
// A template over the element type so that the native test can log every
// comparison it makes; the modules use it for int32 only.
template <class T>
inline bool bubble_sort(T* a, size_t n, InterruptPoll& poll) {
    constexpr size_t kPasses = kBubblePassesPerSweep;
    size_t end = n;
    for (; end > kPasses; end -= kPasses) {
        bubble_passes<kPasses>(a, end);
        if (poll.charge(kPasses * end)) {
            return false;
        }
    }
    // The last passes, over kPasses elements at most, make 15 comparisons in
    // all: too few to be worth a poll.
    for (; end > 1; --end) {
        bubble_passes<1>(a, end);
    }
    return true;
}

}  // namespace detail

// Sorts a[0..n) ascending. Pass i carries the largest of a[0..n-1-i] to the
// end of that range; all n(n-1)/2 neighbour comparisons are made whatever the
// input, and equal neighbours are never exchanged.
[[nodiscard]] inline bool bubble_sort_int32(int32_t* a, size_t n, const Interrupt& interrupt = {}) {
    detail::InterruptPoll poll(interrupt);
    return detail::bubble_sort(a, n, poll);
}

// ---------------------------------------------------------------------------
// Quick sort, Lomuto partition around the last element of the range
//
// Both partition loops below make the same comparisons and leave the same
// arrangement: every element before the returned index is < pivot, the pivot
// stands at that index, and every element after it is >= pivot, each group in
// the order Lomuto's scheme gives it. Elements are compared by sort_key and
// moved whole.

namespace detail {

// Lomuto's partition of a[low..high] around its last element: `scan` runs
// Lomuto's loop over [first, last), where `first` is the next slot for an
// element < pivot, and returns that slot after it; the pivot then goes
// there, and its index is returned.
template <class Element, class Scan>
inline int32_t lomuto_partition(Element* a, int32_t low, int32_t high, Scan&& scan) {
    const Element pivot = a[high];
    Element* const last = a + high;
    Element* const first = scan(a + low, last, sort_key(pivot));
    *last = *first;
    *first = pivot;
    return static_cast<int32_t>(first - a);
}

// Lomuto's exchange done without a branch: when the element is not smaller,
// delta is 0 and both stores rewrite the values already there. `first` is
// the next slot for an element < pivot; returns it after a[read..end).
template <class Element>
inline Element* lomuto_steps_branch_free(Element* first, Element* read, Element* end, int32_t pivot_key) {
    for (; read < end; ++read) {
        const Element x = *read;
        const ptrdiff_t smaller = -static_cast<ptrdiff_t>(sort_key(x) < pivot_key);
        const ptrdiff_t delta = smaller & (read - first);
        first[delta] = *first;
        read[-delta] = x;
        first -= smaller;
    }
    return first;
}

// Lomuto's partition without a branch on the data, fastest when the outcome
// of x < pivot is unpredictable, as on shuffled input. Between `first` and
// the element being read lie the elements >= pivot met so far, oldest
// first; each smaller element is exchanged with the oldest of them. So when
// that run is at least as long as a block, the block's exchanges touch
// disjoint slots: the k-th smaller element of the block with the slot
// first + k, in order. Such a block takes its smaller elements from a mask
// of its comparisons, with no chain from one element to the next; any other
// block, and the tail, takes the exchange step by step.
template <class Element>
inline int32_t lomuto_partition_branch_free(Element* a, int32_t low, int32_t high) {
    return lomuto_partition(a, low, high, [](Element* first, Element* last, int32_t pivot_key) {
        Element* read = first;
        for (; last - read >= kLomutoBlock; read += kLomutoBlock) {
            // The comparisons as bytes, which the compiler makes in vector
            // registers, then as bits, eight bytes of 0 or 1 at a time.
            uint8_t smaller[kLomutoBlock];
            for (int i = 0; i < kLomutoBlock; ++i) {
                smaller[i] = sort_key(read[i]) < pivot_key;
            }
            uint64_t mask = 0;
            for (int w = 0; w < kLomutoBlock / 8; ++w) {
                uint64_t eight;
                std::memcpy(&eight, smaller + 8 * w, sizeof eight);
                mask |= (eight * 0x0102040810204080u) >> 56 << (8 * w);
            }
            if (read - first < kLomutoBlock) {
                first = lomuto_steps_branch_free(first, read, read + kLomutoBlock, pivot_key);
                continue;
            }
            for (; mask != 0; mask &= mask - 1) {
                Element* const at = read + __builtin_ctzll(mask);
                const Element x = *at;
                *at = *first;
                *first++ = x;
            }
        }
        return lomuto_steps_branch_free(first, read, last, pivot_key);
    });
}

// Lomuto's loop with the exchange behind a branch, taken four elements at a
// time: a block with no element below the pivot needs no store, nor does a
// block of smaller elements met before any larger one (each would be
// exchanged with itself). Fastest when the outcome is predictable: runs of
// equal values and presorted stretches, the very inputs that make Lomuto
// quadratic.
template <class Element>
inline int32_t lomuto_partition_plain(Element* a, int32_t low, int32_t high) {
    return lomuto_partition(a, low, high, [](Element* first, Element* last, int32_t pivot_key) {
        Element* read = first;
        const auto exchange_smaller = [&](Element* at) {
            const Element x = *at;
            if (sort_key(x) < pivot_key) {
                *at = *first;
                *first++ = x;
            }
        };
        for (; last - read >= 4; read += 4) {
            const int32_t k0 = sort_key(read[0]);
            const int32_t k1 = sort_key(read[1]);
            const int32_t k2 = sort_key(read[2]);
            const int32_t k3 = sort_key(read[3]);
            const int32_t lo01 = k0 < k1 ? k0 : k1;
            const int32_t hi01 = k0 < k1 ? k1 : k0;
            const int32_t lo23 = k2 < k3 ? k2 : k3;
            const int32_t hi23 = k2 < k3 ? k3 : k2;
            const int32_t lo = lo01 < lo23 ? lo01 : lo23;
            const int32_t hi = hi01 < hi23 ? hi23 : hi01;
            if (!(lo < pivot_key)) {
                continue;
            }
            if (first == read && hi < pivot_key) {
                first += 4;
                continue;
            }
            for (int k = 0; k < 4; ++k) {
                exchange_smaller(read + k);
            }
        }
        for (; read < last; ++read) {
            exchange_smaller(read);
        }
        return first;
    });
}

// Sorts a[low..high] (both inclusive) ascending; low >= high is a no-op.
// Nests into the smaller part and loops over the larger one, so the nesting
// depth stays within log2(n) even on inputs that make Lomuto quadratic.
// `skewed` picks the plain loop for the first partition. Each partition is
// charged to `poll` before it runs; once poll has stopped, every charge
// says stop, so each level returns before its next partition.
template <class Element>
inline void quick_sort_range(Element* a, int32_t low, int32_t high, bool skewed, InterruptPoll& poll) {
    while (low < high) {
        const int32_t length = high - low + 1;
        if (poll.charge(static_cast<size_t>(length))) {
            return;
        }
        const int32_t p = skewed || length < kShortRange ? lomuto_partition_plain(a, low, high)
                                                         : lomuto_partition_branch_free(a, low, high);
        const int32_t left = p - low;
        const int32_t right = high - p;
        skewed = std::min(left, right) < length / kSkewedSplit;
        if (left < right) {
            quick_sort_range(a, low, p - 1, skewed, poll);
            low = p + 1;
        } else {
            quick_sort_range(a, p + 1, high, skewed, poll);
            high = p - 1;
        }
    }
}

template <class Element>
inline bool quick_sort(Element* a, size_t n, const Interrupt& interrupt) {
    assert(n <= INT32_MAX);
    InterruptPoll poll(interrupt);
    quick_sort_range(a, 0, static_cast<int32_t>(n) - 1, false, poll);
    return !poll.stopped();
}

}  // namespace detail

// Sorts a[0..n) ascending by Lomuto's quick sort; n must not exceed
// INT32_MAX.
[[nodiscard]] inline bool quick_sort_int32(int32_t* a, size_t n, const Interrupt& interrupt = {}) {
    return detail::quick_sort(a, n, interrupt);
}

// The same over values with their positions, ordered by value; equal values
// end in the order Lomuto's exchanges leave them (not stable).
[[nodiscard]] inline bool quick_sort_indexed_int32(IndexedInt32* a, size_t n,
                                                   const Interrupt& interrupt = {}) {
    return detail::quick_sort(a, n, interrupt);
}

// ---------------------------------------------------------------------------
// Counting sort

namespace detail {

// Adds one to counts[v - min] for every element v of a[0..n). counts must
// hold value_span({min, max}) zeroed entries.
template <class Count>
inline bool count_values_int32(const int32_t* a, size_t n, int32_t min, Count* counts,
                               InterruptPoll& poll) {
    for (size_t start = 0; start < n; start += kPollWork) {
        const size_t end = std::min(n, start + kPollWork);
        for (size_t i = start; i < end; ++i) {
            ++counts[offset_key(a[i], min)];
        }
        if (poll.charge(end - start)) {
            return false;
        }
    }
    return true;
}

// Writes v into out[0..count), charging the interrupt a block of kPollWork
// at a time.
inline bool fill_int32(int32_t* out, uint64_t count, int32_t v, InterruptPoll& poll) {
    while (count > kPollWork) {
        std::fill_n(out, kPollWork, v);
        out += kPollWork;
        count -= kPollWork;
        if (poll.charge(kPollWork)) {
            return false;
        }
    }
    std::fill_n(out, count, v);
    return !poll.charge(static_cast<size_t>(count));
}

// Writes the value min + k counts[k] times, for k = 0 .. span - 1 in order,
// into out, which must have room for the sum of the counts. span must be at
// least 1 and counts[span - 1] not 0, as when the counts are those of the
// values whose min_max_int32 gave min and span (the last counter counts the
// maximum).
//
// Every value but the last is stored once ahead of its count: the last
// value still has to come, so the slot at out is in the room, and when the
// count is 0 the next value overwrites it. That leaves a branch only for
// counts above 1, where a value repeats. The counters are walked in blocks
// of kPollWork; with LongRuns, for counts that may exceed
// kLongestUnpolledRun, every run is written in blocks too (which costs the
// loop a few per cent, so it is not done where no count can be that long).
template <bool LongRuns, class Count>
inline bool write_counted_int32(int32_t* out, int32_t min, const Count* counts, uint64_t span,
                                InterruptPoll& poll) {
    const uint64_t last = span - 1;
    for (uint64_t start = 0; start < last; start += kPollWork) {
        const uint64_t end = std::min<uint64_t>(last, start + kPollWork);
        for (uint64_t k = start; k < end; ++k) {
            const Count c = counts[k];
            const int32_t v = from_offset_key(static_cast<uint32_t>(k), min);
            *out = v;
            if constexpr (LongRuns) {
                if (c > 1 && !fill_int32(out + 1, static_cast<uint64_t>(c) - 1, v, poll)) {
                    return false;
                }
            } else if (c > 1) {
                std::fill_n(out + 1, c - 1, v);
            }
            out += c;
        }
        if (poll.charge(static_cast<size_t>(end - start))) {
            return false;
        }
    }
    return fill_int32(out, static_cast<uint64_t>(counts[last]),
                      from_offset_key(static_cast<uint32_t>(last), min), poll);
}

}  // namespace detail

// Writes the n values of in[0..n) to out[0..n) in ascending order, by
// counting how often each value from range.min to range.max occurs. range
// must be min_max_int32(in, n), so n > 0; zeroed_counts must hold
// value_span(range) counters that are 0 and can count to n, which the sort
// may use as it likes. out may be in itself: in is read in full first, or
// else found in order and copied (reversed if descending) with no counting.
template <class Count>
[[nodiscard]] inline bool counting_sort_int32(const int32_t* in, int32_t* out, size_t n,
                                              Int32Range range, Count* zeroed_counts,
                                              const Interrupt& interrupt = {}) {
    detail::InterruptPoll poll(interrupt);
    Order order{};
    if (!detail::find_order(in, n, order, poll)) {
        return false;
    }
    if (order != Order::unordered) {
        const bool reversed = order == Order::descending;
        if (out == in) {
            return !reversed || detail::reverse_int32(out, n, poll);
        }
        return detail::copy_int32(in, out, n, reversed, poll);
    }
    if (!detail::count_values_int32(in, n, range.min, zeroed_counts, poll)) {
        return false;
    }
    // No count exceeds n.
    return n > detail::kLongestUnpolledRun
               ? detail::write_counted_int32<true>(out, range.min, zeroed_counts, value_span(range), poll)
               : detail::write_counted_int32<false>(out, range.min, zeroed_counts, value_span(range), poll);
}

// Sets all_zero to whether every element of a[0..n) is 0. Blocks without an
// early exit let the compiler vectorise the scan; the first block holding
// anything else ends it.
[[nodiscard]] inline bool scan_zero_filled_int32(const int32_t* a, size_t n, bool& all_zero,
                                                 const Interrupt& interrupt = {}) {
    constexpr size_t kBlock = detail::kZeroScanBlock;
    detail::InterruptPoll poll(interrupt);
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t end = std::min(n, start + kBlock);
        int32_t any = 0;
        for (size_t i = start; i < end; ++i) {
            any |= a[i];
        }
        if (any != 0) {
            all_zero = false;
            return true;
        }
        if (poll.charge(end - start)) {
            return false;
        }
    }
    all_zero = true;
    return true;
}

// ---------------------------------------------------------------------------
// Radix sort, least significant decimal digit first
//
// The digit counters are 32 bits wide, so a radix sort takes at most
// UINT32_MAX elements (both modules stop at INT32_MAX items).

namespace detail {

inline constexpr int kMaxDecimalDigits = 10;  // 4294967295 has ten
inline constexpr uint32_t kPowersOf10[kMaxDecimalDigits] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

// The divisor is a template constant, so the compiler turns it into a
// multiplication.
template <int Position>
inline uint32_t decimal_digit(uint32_t key) {
    return key / kPowersOf10[Position] % 10;
}

inline int decimal_digit_count(uint32_t key) {
    int digits = 0;
    while (key != 0) {
        ++digits;
        key /= 10;
    }
    return digits;
}

// The histograms are counted three decimal digits at a time: one counter per
// value 0..999 of each group of three digits, folded into the ten counters of
// each digit afterwards. That is a third of the divisions and increments of
// counting every digit on its own.
inline constexpr int kDigitsPerGroup = 3;
inline constexpr int kMaxDigitGroups = 4;  // digits 0-2, 3-5, 6-8 and 9
inline constexpr uint32_t kGroupValues = 1000;
inline constexpr uint32_t kPowersOf1000[kMaxDigitGroups] = {1u, 1000u, 1000000u, 1000000000u};

using DigitHistograms = uint32_t[kMaxDecimalDigits][10];

template <size_t Groups, class Element>
void count_digit_groups(const Element* a, size_t n, int32_t min,
                        uint32_t (&group_counts)[kMaxDigitGroups][kGroupValues]) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = offset_key(sort_key(a[i]), min);
        [&]<size_t... G>(std::index_sequence<G...>) {
            ((++group_counts[G][key / kPowersOf1000[G] % kGroupValues]), ...);
        }(std::make_index_sequence<Groups>{});
    }
}

// The three decimal digits of every value 0..999, lowest first.
inline constexpr auto kDigitTriples = [] {
    struct {
        uint8_t digit[kGroupValues][kDigitsPerGroup];
    } table{};
    for (uint32_t v = 0; v < kGroupValues; ++v) {
        table.digit[v][0] = static_cast<uint8_t>(v % 10);
        table.digit[v][1] = static_cast<uint8_t>(v / 10 % 10);
        table.digit[v][2] = static_cast<uint8_t>(v / 100);
    }
    return table;
}();

// Adds the ten digits of every key of a[0..n) to the histograms (a key has
// zeros above its top digit), each group of three read from kDigitTriples:
// three divisions a key in place of ten (a fifth fewer cycles on 10 to 1000
// keys than dividing out every digit).
template <class Element>
void count_each_digit(const Element* a, size_t n, int32_t min, DigitHistograms& histograms) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = offset_key(sort_key(a[i]), min);
        const uint8_t* groups[] = {kDigitTriples.digit[key % 1000], kDigitTriples.digit[key / 1000 % 1000],
                                   kDigitTriples.digit[key / 1000000 % 1000]};
        for (int p = 0; p < kMaxDecimalDigits - 1; ++p) {
            ++histograms[p][groups[p / kDigitsPerGroup][p % kDigitsPerGroup]];
        }
        ++histograms[kMaxDecimalDigits - 1][key / 1000000000];
    }
}

// Fills histograms[p][d] with the number of keys a[i] - min whose decimal
// digit at position p is d, for every position below digits, in one read
// (in blocks of kPollWork).
template <class Element>
bool digit_histograms(const Element* a, size_t n, int32_t min, int digits, DigitHistograms& histograms,
                      InterruptPoll& poll) {
    if (n < kGroupCountingMinKeys) {
        count_each_digit(a, n, min, histograms);
        return true;  // too short to be worth a poll
    }
    uint32_t group_counts[kMaxDigitGroups][kGroupValues] = {};
    const int groups = (digits + kDigitsPerGroup - 1) / kDigitsPerGroup;
    for (size_t start = 0; start < n; start += kPollWork) {
        const size_t length = std::min(n - start, kPollWork);
        switch (groups) {
            case 1: count_digit_groups<1>(a + start, length, min, group_counts); break;
            case 2: count_digit_groups<2>(a + start, length, min, group_counts); break;
            case 3: count_digit_groups<3>(a + start, length, min, group_counts); break;
            default: count_digit_groups<4>(a + start, length, min, group_counts); break;
        }
        if (poll.charge(length)) {
            return false;
        }
    }
    for (int g = 0; g < groups; ++g) {
        for (uint32_t t = 0; t < kGroupValues; ++t) {
            const uint32_t c = group_counts[g][t];
            for (int k = 0; k < kDigitsPerGroup && kDigitsPerGroup * g + k < kMaxDecimalDigits; ++k) {
                histograms[kDigitsPerGroup * g + k][t / kPowersOf10[k] % 10] += c;
            }
        }
    }
    return true;
}

// One stable distribution of src[0..n) into dst by the digit at Position of
// each key v - min; counts[d] is the number of elements with digit d. The
// front half is placed front to back from the start of each digit's slots
// and the back half back to front from their end, so every element keeps its
// order among those with the same digit. The two walks update separate
// positions, which halves the chain of dependent loads and stores. They go
// kPollWork / 2 steps at a time between two charges of the interrupt.
template <int Position, class Element>
bool radix_pass(const Element* src, Element* dst, size_t n, int32_t min, const uint32_t* counts,
                InterruptPoll& poll) {
    uint32_t head[10];
    uint32_t tail[10];
    uint32_t total = 0;
    for (int d = 0; d < 10; ++d) {
        head[d] = total;
        total += counts[d];
        tail[d] = total;
    }
    size_t front = 0;
    size_t back = n;
    while (back - front >= 2) {
        const size_t steps = std::min((back - front) / 2, kPollWork / 2);
        for (const size_t stop = front + steps; front < stop; ++front) {
            const Element x = src[front];
            const Element y = src[--back];
            dst[head[decimal_digit<Position>(offset_key(sort_key(x), min))]++] = x;
            dst[--tail[decimal_digit<Position>(offset_key(sort_key(y), min))]] = y;
        }
        if (poll.charge(2 * steps)) {
            return false;
        }
    }
    if (front < back) {  // n odd: the middle element fills the last free slot
        const Element x = src[front];
        dst[head[decimal_digit<Position>(offset_key(sort_key(x), min))]] = x;
    }
    return true;
}

template <class Element>
using RadixPass = bool (*)(const Element*, Element*, size_t, int32_t, const uint32_t*, InterruptPoll&);

template <class Element, size_t... Positions>
constexpr auto make_radix_passes(std::index_sequence<Positions...>) {
    struct Table {
        RadixPass<Element> pass[sizeof...(Positions)];
    };
    return Table{{&radix_pass<static_cast<int>(Positions), Element>...}};
}

template <class Element>
inline constexpr auto kRadixPasses = make_radix_passes<Element>(std::make_index_sequence<kMaxDecimalDigits>{});

template <class Element>
bool radix_sort_keys(Element* a, Element* scratch, size_t n, int32_t min, int digits, InterruptPoll& poll) {
    DigitHistograms histograms = {};
    if (!digit_histograms(a, n, min, digits, histograms, poll)) {
        return false;
    }
    Element* src = a;
    Element* dst = scratch;
    for (int position = 0; position < digits; ++position) {
        const uint32_t* counts = histograms[position];
        if (std::find(counts, counts + 10, static_cast<uint32_t>(n)) != counts + 10) {
            continue;  // one digit for all: the pass would change nothing
        }
        if (!kRadixPasses<Element>.pass[position](src, dst, n, min, counts, poll)) {
            if (dst == a) {  // a is partly overwritten: give it the last whole arrangement
                std::memcpy(a, src, n * sizeof(Element));
            }
            return false;
        }
        std::swap(src, dst);
    }
    if (src != a) {
        std::memcpy(a, src, n * sizeof(Element));
    }
    return true;
}

template <class Element>
bool radix_sort(Element* a, Element* scratch, size_t n, const Interrupt& interrupt) {
    assert(n <= UINT32_MAX);
    if (n < 2) {
        return true;
    }
    InterruptPoll poll(interrupt);
    // Values with positions keep the passes: reversing descending input would
    // put equal values out of the order of their positions.
    if constexpr (std::is_same_v<Element, int32_t>) {
        Order order{};
        if (!find_order(a, n, order, poll)) {
            return false;
        }
        if (order != Order::unordered) {
            return order == Order::ascending || reverse_int32(a, n, poll);
        }
    }
    Int32Range range{};
    if (!min_max_keys(a, n, range, poll)) {
        return false;
    }
    const int digits = decimal_digit_count(offset_key(range.max, range.min));
    if (digits == 0) {
        return true;  // every element is equal
    }
    return radix_sort_keys(a, scratch, n, range.min, digits, poll);
}

}  // namespace detail

// Sorts a[0..n) ascending by an LSD base-10 radix sort of the offset keys
// v - min, which cover the whole int32 range without overflow. scratch must
// hold n elements, and n must not exceed UINT32_MAX. Input found in order
// is left as it is or reversed, with no pass. Otherwise one read pass builds
// the histograms of every digit position the largest key has; positions
// where all elements share a digit are skipped; passes alternate between a
// and scratch, and the result is copied back only when it ends in scratch.
[[nodiscard]] inline bool radix_sort_int32(int32_t* a, int32_t* scratch, size_t n,
                                           const Interrupt& interrupt = {}) {
    return detail::radix_sort(a, scratch, n, interrupt);
}

// The same over values with their positions, ordered by value. Every pass is
// stable, so equal values keep their order: sorted by value, then position.
[[nodiscard]] inline bool radix_sort_indexed_int32(IndexedInt32* a, IndexedInt32* scratch, size_t n,
                                                   const Interrupt& interrupt = {}) {
    return detail::radix_sort(a, scratch, n, interrupt);
}

}  // namespace tidy
