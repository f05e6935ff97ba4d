// Sorting a few elements by insertion, for the radix and counting sorts of
// short arrays (kSmallSortMax, route_thresholds.hpp).
//
// Insertion is stable, as the radix passes are: the result is the one they
// give, values with positions ordered by value and then by position. No
// Python, no allocation.
#pragma once

#include "int32_keys.hpp"
#include "route_thresholds.hpp"

#include <cstddef>

namespace tidy::detail {

// Sorts a[0..n) ascending by key, stably: each element moves left past the
// greater ones before it, never past an equal one. O(n^2) moves at worst,
// so only for n <= kSmallSortMax.
template <class Element>
inline void insertion_sort_by_key(Element* a, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const Element x = a[i];
        size_t j = i;
        for (; j > 0 && sort_key(x) < sort_key(a[j - 1]); --j) {
            a[j] = a[j - 1];
        }
        a[j] = x;
    }
}

}  // namespace tidy::detail
