// The radix sort, least significant decimal digit first, of the offset keys
// v - min, for int32 values and for values with their positions.
//
// The digit counters are 32 bits wide, so a radix sort takes at most
// UINT32_MAX elements (both modules stop at INT32_MAX items).
//
// No Python, no allocation, nothing that can fail: the caller lends the
// scratch array.
#pragma once

#include "digit_histograms.hpp"
#include "int32_keys.hpp"
#include "interrupt.hpp"
#include "ordered_input.hpp"
#include "small_sort.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tidy {

namespace detail {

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

// Runs the passes of the digit positions below `digits` over a[0..n),
// alternating between a and scratch, and leaves the result in a. Each pass
// is compiled for its own position (decimal_digit's constant divisor).
template <class Element>
bool radix_sort_keys(Element* a, Element* scratch, size_t n, int32_t min, int digits,
                     InterruptPoll& poll) {
    DigitHistograms histograms = {};
    if (!digit_histograms(a, n, min, digits, histograms, poll)) {
        return false;
    }
    Element* src = a;
    Element* dst = scratch;
    const auto pass = [&]<int Position>(std::integral_constant<int, Position>) {
        const uint32_t* counts = histograms[Position];
        if (Position >= digits ||
            std::find(counts, counts + 10, static_cast<uint32_t>(n)) != counts + 10) {
            return true;  // no such digit, or one digit for all: the pass would change nothing
        }
        if (!radix_pass<Position>(src, dst, n, min, counts, poll)) {
            if (dst == a) {  // a is partly overwritten: give it the last whole arrangement
                std::memcpy(a, src, n * sizeof(Element));
            }
            return false;
        }
        std::swap(src, dst);
        return true;
    };
    const bool completed = [&]<int... Positions>(std::integer_sequence<int, Positions...>) {
        return (pass(std::integral_constant<int, Positions>{}) && ...);
    }(std::make_integer_sequence<int, kMaxDecimalDigits>{});
    if (!completed) {
        return false;
    }
    if (src != a) {
        std::memcpy(a, src, n * sizeof(Element));
    }
    return true;
}

template <class Element>
[[gnu::noinline]] bool radix_sort(Element* a, Element* scratch, size_t n,
                                  const Interrupt& interrupt) {
    assert(n <= UINT32_MAX);
    if (n < 2) {
        return true;
    }
    InterruptPoll poll(interrupt);
    // Int32 values found in order are left as they are, or reversed. Values
    // with positions always take the passes, which are stable: reversing
    // descending input would put equal values out of the order of their
    // positions, which radix_sort_indexed_int32 keeps.
    if constexpr (std::is_same_v<Element, int32_t>) {
        Order order{};
        if (!find_order(a, n, order, poll)) {
            return false;
        }
        if (order != Order::unordered) {
            return order == Order::ascending || reverse_int32(a, n, poll);
        }
    }
    if (n <= kSmallSortMax) {  // too short to be worth its passes
        insertion_sort_by_key(a, n);
        return true;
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
// is left as it is or reversed, with no pass; at most kSmallSortMax elements
// are sorted by insertion (small_sort.hpp). Otherwise one read pass builds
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
