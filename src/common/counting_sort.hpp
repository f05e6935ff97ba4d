// The counting sort: counts how often each value from the smallest to the
// largest occurs, then writes each value as often as it was counted.
//
// No Python, no allocation, nothing that can fail: the caller lends the
// counters.
#pragma once

#include "int32_keys.hpp"
#include "interrupt.hpp"
#include "ordered_input.hpp"
#include "route_thresholds.hpp"
#include "small_sort.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tidy {

// The range a counting sort of a[0..n) counts over: the smallest and largest
// of a[0..n), into range. Requires n > 0.
[[nodiscard]] inline bool min_max_int32(const int32_t* a, size_t n, Int32Range& range,
                                        const Interrupt& interrupt = {}) {
    detail::InterruptPoll poll(interrupt);
    return detail::min_max_keys(a, n, range, poll);
}

namespace detail {

// The first write to a page of counters costs the system a page fault and
// the zero-filling of 4 KiB: 2 to 4 microseconds measured, as much as a
// thousand steps of a radix pass. A step that may be one is charged as this
// many units.
inline constexpr size_t kFirstTouchWork = 1024;
inline constexpr uint64_t kCounterPage = 4096;
static_assert(kUnchargedCounterPages * kFirstTouchWork <= kPollWork / 8);

// Adds one to counts[v - min] for every element v of a[0..n), charging
// each block as it ends. Wide: a value counted first in its counter may be
// the first written on its page (values spread over a wide span each touch
// a page of their own), and is charged as a first touch; the blocks are
// short enough to hold kPollWork units of those.
template <bool Wide, class Count>
inline bool count_values_in_blocks(const int32_t* a, size_t n, int32_t min, Count* counts,
                                   InterruptPoll& poll) {
    constexpr size_t kBlock = Wide ? std::max<size_t>(1, kPollWork / kFirstTouchWork) : kPollWork;
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t end = std::min(n, start + kBlock);
        size_t first_counts = 0;
        for (size_t i = start; i < end; ++i) {
            const Count count = ++counts[offset_key(a[i], min)];
            if constexpr (Wide) {
                first_counts += count == 1;
            }
        }
        if (poll.charge(end - start + first_counts * (kFirstTouchWork - 1))) {
            return false;
        }
    }
    return true;
}

// Adds one to counts[v - min] for every element v of a[0..n). counts must
// hold span = value_span({min, max}) zeroed entries; on more than
// kUnchargedCounterPages pages, first touches are charged.
template <class Count>
inline bool count_values_int32(const int32_t* a, size_t n, int32_t min, Count* counts,
                               uint64_t span, InterruptPoll& poll) {
    const uint64_t pages = (span * sizeof(Count) + kCounterPage - 1) / kCounterPage;
    return pages > kUnchargedCounterPages ? count_values_in_blocks<true>(a, n, min, counts, poll)
                                          : count_values_in_blocks<false>(a, n, min, counts, poll);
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
// kLongestUnpolledRun, every run is written in blocks too, and charged
// (which costs the loop up to a fifth where the counters are sparse, so it
// is not done where no count can be that long: there the values written,
// at most kLongestUnpolledRun in all, go uncharged).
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
// At most kSmallSortMax values are copied and sorted by insertion, the
// counters left untouched.
template <class Count>
[[nodiscard, gnu::noinline]] inline bool counting_sort_int32(const int32_t* in, int32_t* out,
                                                             size_t n, Int32Range range,
                                                             Count* zeroed_counts,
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
    if (n <= detail::kSmallSortMax) {  // too short to be worth its counters
        if (out != in) {
            std::copy(in, in + n, out);
        }
        detail::insertion_sort_by_key(out, n);
        return true;
    }
    if (!detail::count_values_int32(in, n, range.min, zeroed_counts, value_span(range), poll)) {
        return false;
    }
    // No count exceeds n.
    return n > detail::kLongestUnpolledRun
               ? detail::write_counted_int32<true>(out, range.min, zeroed_counts, value_span(range),
                                                   poll)
               : detail::write_counted_int32<false>(out, range.min, zeroed_counts,
                                                    value_span(range), poll);
}

}  // namespace tidy
