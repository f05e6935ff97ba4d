// The int32 sorting loops that both extension modules run.
//
// Plain memory only: no Python, no allocation, nothing that can fail. Each
// module owns its buffers (heap memory in tidylist, NumPy arrays in
// tidyarray) and hands them to these loops for the length of one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <utility>

namespace tidy {

struct Int32Range {
    int32_t min;
    int32_t max;
};

// Smallest and largest of a[0..n). Requires n > 0.
inline Int32Range min_max_int32(const int32_t* a, size_t n) {
    int32_t lo = a[0];
    int32_t hi = a[0];
    for (size_t i = 1; i < n; ++i) {
        lo = a[i] < lo ? a[i] : lo;
        hi = a[i] > hi ? a[i] : hi;
    }
    return {lo, hi};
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
// Bubble sort

// Sorts a[0..n) ascending. Pass i carries the largest of a[0..n-1-i] to the
// end of that range; all n(n-1)/2 neighbour comparisons are made whatever the
// input, and equal neighbours are never exchanged. The exchange is a mask
// select, so the loop has no data-dependent branch to mispredict.
inline void bubble_sort_int32(int32_t* a, size_t n) {
    for (size_t end = n; end > 1; --end) {
        int32_t carried = a[0];
        for (size_t j = 1; j < end; ++j) {
            const int32_t next = a[j];
            const int32_t swap_mask = -static_cast<int32_t>(carried > next);
            const int32_t diff = (carried ^ next) & swap_mask;
            a[j - 1] = carried ^ diff;  // the smaller of the pair
            carried = next ^ diff;      // the larger moves on
        }
        a[end - 1] = carried;
    }
}

// ---------------------------------------------------------------------------
// Quick sort, Lomuto partition around the last element of the range

namespace detail {

// Partitions a[low..high] around pivot a[high]: afterwards every element
// before the returned index is < pivot, the pivot stands at that index, and
// every element after it is >= pivot. The swap of Lomuto's scheme is done
// without a branch: when the element is not smaller, delta is 0 and both
// stores rewrite the values already there.
inline int32_t lomuto_partition_int32(int32_t* a, int32_t low, int32_t high) {
    const int32_t pivot = a[high];
    int32_t* first = a + low;  // next slot for an element < pivot
    int32_t* const last = a + high;
    for (int32_t* read = first; read < last; ++read) {
        const int32_t x = *read;
        const ptrdiff_t smaller = -static_cast<ptrdiff_t>(x < pivot);
        const ptrdiff_t delta = smaller & (read - first);
        first[delta] = *first;
        read[-delta] = x;
        first -= smaller;
    }
    *last = *first;
    *first = pivot;
    return static_cast<int32_t>(first - a);
}

}  // namespace detail

// Sorts a[low..high] (both inclusive) ascending; low >= high is a no-op.
// Nests into the smaller part and loops over the larger one, so the nesting
// depth stays within log2(n) even on inputs that make Lomuto quadratic.
inline void quick_sort_int32(int32_t* a, int32_t low, int32_t high) {
    while (low < high) {
        const int32_t p = detail::lomuto_partition_int32(a, low, high);
        if (p - low < high - p) {
            quick_sort_int32(a, low, p - 1);
            low = p + 1;
        } else {
            quick_sort_int32(a, p + 1, high);
            high = p - 1;
        }
    }
}

// ---------------------------------------------------------------------------
// Counting sort

// Adds one to counts[v - min] for every element v of a[0..n). counts must
// hold value_span({min, max}) zeroed entries.
template <class Count>
inline void count_values_int32(const int32_t* a, size_t n, int32_t min, Count* counts) {
    for (size_t i = 0; i < n; ++i) {
        ++counts[offset_key(a[i], min)];
    }
}

// Writes the value min + k counts[k] times, for k = 0 .. span - 1 in order,
// into out, which must have room for the sum of the counts.
template <class Count>
inline void write_counted_int32(int32_t* out, int32_t min, const Count* counts, uint64_t span) {
    for (uint64_t k = 0; k < span; ++k) {
        const Count c = counts[k];
        if (c != 0) {
            out = std::fill_n(out, c, from_offset_key(static_cast<uint32_t>(k), min));
        }
    }
}

// ---------------------------------------------------------------------------
// Radix sort, least significant decimal digit first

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

// One stable distribution of src into dst by the digit at Position of each
// element's offset key; starts[d] is where the first element with digit d goes.
template <int Position>
void radix_pass_int32(const int32_t* src, int32_t* dst, size_t n, int32_t min, size_t* starts) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = src[i];
        dst[starts[decimal_digit<Position>(offset_key(v, min))]++] = v;
    }
}

using RadixPass = void (*)(const int32_t*, int32_t*, size_t, int32_t, size_t*);

template <size_t... Positions>
constexpr auto make_radix_passes(std::index_sequence<Positions...>) {
    struct Table {
        RadixPass pass[sizeof...(Positions)];
    };
    return Table{{&radix_pass_int32<static_cast<int>(Positions)>...}};
}

inline constexpr auto kRadixPasses =
    make_radix_passes(std::make_index_sequence<kMaxDecimalDigits>{});

}  // namespace detail

// Sorts a[0..n) ascending by an LSD base-10 radix sort of the offset keys
// v - min, which cover the whole int32 range without overflow. scratch must
// hold n elements. One read pass builds the histograms of every digit
// position the largest key has; positions where all elements share a digit
// are skipped; passes alternate between a and scratch, and the result is
// copied back only when it ends in scratch.
inline void radix_sort_int32(int32_t* a, int32_t* scratch, size_t n) {
    if (n < 2) {
        return;
    }
    const Int32Range range = min_max_int32(a, n);
    const int digits = detail::decimal_digit_count(offset_key(range.max, range.min));
    if (digits == 0) {
        return;  // every element is equal
    }

    size_t histogram[detail::kMaxDecimalDigits][10] = {};
    for (size_t i = 0; i < n; ++i) {
        uint32_t key = offset_key(a[i], range.min);
        for (int position = 0; position < digits; ++position) {
            ++histogram[position][key % 10];
            key /= 10;
        }
    }

    int32_t* src = a;
    int32_t* dst = scratch;
    for (int position = 0; position < digits; ++position) {
        const size_t* counts = histogram[position];
        if (std::find(counts, counts + 10, n) != counts + 10) {
            continue;  // one digit for all: the pass would change nothing
        }
        size_t starts[10];
        size_t total = 0;
        for (int d = 0; d < 10; ++d) {
            starts[d] = total;
            total += counts[d];
        }
        detail::kRadixPasses.pass[position](src, dst, n, range.min, starts);
        std::swap(src, dst);
    }
    if (src != a) {
        std::memcpy(a, src, n * sizeof(int32_t));
    }
}

}  // namespace tidy
