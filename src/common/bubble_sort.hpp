// The bubble sort: n(n-1)/2 neighbour comparisons whatever the input, each
// one a compare and conditional move, several passes to a sweep.
//
// No Python, no allocation, nothing that can fail.
#pragma once

#include "interrupt.hpp"
#include "route_thresholds.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tidy {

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
// comparison it makes; the modules use it for int32 only. Out of line, as
// every kernel (int32_kernels.hpp).
template <class T>
[[gnu::noinline]] inline bool bubble_sort(T* a, size_t n, InterruptPoll& poll) {
    constexpr size_t kPasses = kBubblePassesPerSweep;
    size_t end = n;
    for (; end > kPasses; end -= kPasses) {
        bubble_passes<kPasses>(a, end);
        if (poll.charge(kPasses * end)) {
            return false;
        }
    }
    // The last passes, over kPasses elements at most, make at most
    // kPasses (kPasses - 1) / 2 comparisons in all: too few to be worth a
    // poll.
    static_assert(kPasses * (kPasses - 1) / 2 < kPollWork);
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

}  // namespace tidy
