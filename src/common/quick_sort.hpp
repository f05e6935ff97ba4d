// The quick sort: Lomuto's partition around the last element of the range,
// for int32 values and for values with their positions.
//
// Both partition loops below make the same comparisons and leave the same
// arrangement: every element before the returned index is < pivot, the pivot
// stands at that index, and every element after it is >= pivot, each group in
// the order Lomuto's scheme gives it. Elements are compared by sort_key and
// moved whole.
//
// No Python, no allocation, nothing that can fail.
#pragma once

#include "int32_keys.hpp"
#include "interrupt.hpp"
#include "route_thresholds.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tidy {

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
inline Element* lomuto_steps_branch_free(Element* first, Element* read, Element* end,
                                         int32_t pivot_key) {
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
            if (read - first < kLomutoBlock) {  // no mask for a block that takes the steps
                first = lomuto_steps_branch_free(first, read, read + kLomutoBlock, pivot_key);
                continue;
            }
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
inline void quick_sort_range(Element* a, int32_t low, int32_t high, bool skewed,
                             InterruptPoll& poll) {
    while (low < high) {
        const int32_t length = high - low + 1;
        if (poll.charge(static_cast<size_t>(length))) {
            return;
        }
        const int32_t p = skewed || length < kShortRange
                              ? lomuto_partition_plain(a, low, high)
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
[[gnu::noinline]] inline bool quick_sort(Element* a, size_t n, const Interrupt& interrupt) {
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

}  // namespace tidy
