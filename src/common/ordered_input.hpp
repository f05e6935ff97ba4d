// Ordered input: the radix and counting sorts first look whether their
// input is in order already. Ascending input is left as it is, descending
// input reversed, and the digit or counting passes are not run. For int32
// values the result is the one the passes would give (equal elements cannot
// be told apart), at the cost of one read where the input is ordered and a
// few comparisons where it is not.
//
// No Python, no allocation, nothing that can fail.
#pragma once

#include "int32_keys.hpp"
#include "interrupt.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tidy {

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
    const auto ascending = [](const Element& x, const Element& y) {
        return sort_key(x) < sort_key(y);
    };
    const auto descending = [](const Element& x, const Element& y) {
        return sort_key(x) > sort_key(y);
    };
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
inline bool copy_int32(const int32_t* in, int32_t* out, size_t n, bool reversed,
                       InterruptPoll& poll) {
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
[[nodiscard]] inline bool order_int32(const int32_t* a, size_t n, Order& order,
                                      const Interrupt& interrupt = {}) {
    detail::InterruptPoll poll(interrupt);
    return detail::find_order(a, n, order, poll);
}

}  // namespace tidy
