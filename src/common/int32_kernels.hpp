// Sorting loops over plain int32 memory. tidylist runs all four of them;
// tidyarray runs the bubble, counting and radix sorts (its quick sort is the
// C library's qsort).
//
// No Python, no allocation, nothing that can fail. Every sort takes its
// arrays and their length as a size_t: bubble_sort_int32(a, n),
// quick_sort_int32(a, n), radix_sort_int32(a, scratch, n) and
// counting_sort_int32(in, out, n, range, zeroed_counts). The caller owns the
// scratch and counter memory (heap memory in tidylist, NumPy arrays in
// tidyarray) and lends it for the length of one call.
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
// input, and equal neighbours are never exchanged. The larger of each pair
// stays in a register and the two selects compile to conditional moves, so
// the only chain from one step to the next is one compare and one cmov, and
// nothing depends on a branch the data could make unpredictable.
inline void bubble_sort_int32(int32_t* a, size_t n) {
    for (size_t end = n; end > 1; --end) {
        int32_t carried = a[0];
        for (size_t j = 1; j < end; ++j) {
            const int32_t next = a[j];
            const bool exchange = carried > next;
            a[j - 1] = exchange ? next : carried;  // the smaller of the pair
            carried = exchange ? carried : next;   // the larger moves on
        }
        a[end - 1] = carried;
    }
}

// ---------------------------------------------------------------------------
// Quick sort, Lomuto partition around the last element of the range
//
// Both partition loops below make the same comparisons and leave the same
// arrangement: every element before the returned index is < pivot, the pivot
// stands at that index, and every element after it is >= pivot, each group in
// the order Lomuto's scheme gives it.

namespace detail {

// Lomuto's exchange done without a branch: when the element is not smaller,
// delta is 0 and both stores rewrite the values already there. Fastest when
// the outcome of x < pivot is unpredictable, as on shuffled input.
inline int32_t lomuto_partition_branch_free(int32_t* a, int32_t low, int32_t high) {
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

// Lomuto's loop with the exchange behind a branch, taken four elements at a
// time: a block with no element below the pivot needs no store, nor does a
// block of smaller elements met before any larger one (each would be
// exchanged with itself). Fastest when the outcome is predictable: runs of
// equal values and presorted stretches, the very inputs that make Lomuto
// quadratic.
inline int32_t lomuto_partition_plain(int32_t* a, int32_t low, int32_t high) {
    const int32_t pivot = a[high];
    int32_t* first = a + low;
    int32_t* const last = a + high;
    int32_t* read = first;
    const auto exchange_smaller = [&](int32_t* at) {
        const int32_t x = *at;
        if (x < pivot) {
            *at = *first;
            *first++ = x;
        }
    };
    for (; last - read >= 4; read += 4) {
        const int32_t lo01 = read[0] < read[1] ? read[0] : read[1];
        const int32_t hi01 = read[0] < read[1] ? read[1] : read[0];
        const int32_t lo23 = read[2] < read[3] ? read[2] : read[3];
        const int32_t hi23 = read[2] < read[3] ? read[3] : read[2];
        const int32_t lo = lo01 < lo23 ? lo01 : lo23;
        const int32_t hi = hi01 < hi23 ? hi23 : hi01;
        if (!(lo < pivot)) {
            continue;
        }
        if (first == read && hi < pivot) {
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
    *last = *first;
    *first = pivot;
    return static_cast<int32_t>(first - a);
}

// Ranges shorter than this take the plain loop: too short for the
// branch-free loop's extra stores to pay off.
inline constexpr int32_t kShortRange = 8;
// A split whose smaller part holds less than 1/kSkewedSplit of the range
// marks the input as skewed (many duplicates, or presorted), and the next
// partition of its parts takes the plain loop.
inline constexpr int32_t kSkewedSplit = 64;

// Sorts a[low..high] (both inclusive) ascending; low >= high is a no-op.
// Nests into the smaller part and loops over the larger one, so the nesting
// depth stays within log2(n) even on inputs that make Lomuto quadratic.
// `skewed` picks the plain loop for the first partition.
inline void quick_sort_range_int32(int32_t* a, int32_t low, int32_t high, bool skewed) {
    while (low < high) {
        const int32_t length = high - low + 1;
        const int32_t p = skewed || length < kShortRange ? lomuto_partition_plain(a, low, high)
                                                         : lomuto_partition_branch_free(a, low, high);
        const int32_t left = p - low;
        const int32_t right = high - p;
        skewed = std::min(left, right) < length / kSkewedSplit;
        if (left < right) {
            quick_sort_range_int32(a, low, p - 1, skewed);
            low = p + 1;
        } else {
            quick_sort_range_int32(a, p + 1, high, skewed);
            high = p - 1;
        }
    }
}

}  // namespace detail

// Sorts a[0..n) ascending by Lomuto's quick sort; n must not exceed
// INT32_MAX.
inline void quick_sort_int32(int32_t* a, size_t n) {
    detail::quick_sort_range_int32(a, 0, static_cast<int32_t>(n) - 1, false);
}

// ---------------------------------------------------------------------------
// Counting sort

namespace detail {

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
//
// Every value but the last nonzero one is stored once ahead of its count:
// while a later value still has to come, the slot at out is in the room,
// and when the count is 0 the next value overwrites it. That leaves a branch
// only for counts above 1, where a value repeats.
template <class Count>
inline void write_counted_int32(int32_t* out, int32_t min, const Count* counts, uint64_t span) {
    while (span > 0 && counts[span - 1] == 0) {
        --span;
    }
    if (span == 0) {
        return;
    }
    for (uint64_t k = 0; k + 1 < span; ++k) {
        const Count c = counts[k];
        const int32_t v = from_offset_key(static_cast<uint32_t>(k), min);
        *out = v;
        if (c > 1) {
            std::fill_n(out + 1, c - 1, v);
        }
        out += c;
    }
    std::fill_n(out, counts[span - 1], from_offset_key(static_cast<uint32_t>(span - 1), min));
}

}  // namespace detail

// Writes the n values of in[0..n) to out[0..n) in ascending order, by
// counting how often each value from range.min to range.max occurs. range
// must be min_max_int32(in, n), so n > 0; zeroed_counts must hold
// value_span(range) counters that are 0 and can count to n, and is left
// holding the counts. out may be in itself: in is read in full first.
template <class Count>
inline void counting_sort_int32(const int32_t* in, int32_t* out, size_t n, Int32Range range,
                                Count* zeroed_counts) {
    detail::count_values_int32(in, n, range.min, zeroed_counts);
    detail::write_counted_int32(out, range.min, zeroed_counts, value_span(range));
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

// The histograms are counted three decimal digits at a time: one counter per
// value 0..999 of each group of three digits, folded into the ten counters of
// each digit afterwards. That is a third of the divisions and increments of
// counting every digit on its own.
inline constexpr int kDigitsPerGroup = 3;
inline constexpr int kMaxDigitGroups = 4;  // digits 0-2, 3-5, 6-8 and 9
inline constexpr uint32_t kGroupValues = 1000;
inline constexpr uint32_t kPowersOf1000[kMaxDigitGroups] = {1u, 1000u, 1000000u, 1000000000u};

template <class Count>
using DigitHistograms = Count[kMaxDecimalDigits][10];

template <size_t Groups, class Count>
void count_digit_groups(const int32_t* a, size_t n, int32_t min,
                        Count (&group_counts)[kMaxDigitGroups][kGroupValues]) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = offset_key(a[i], min);
        [&]<size_t... G>(std::index_sequence<G...>) {
            ((++group_counts[G][key / kPowersOf1000[G] % kGroupValues]), ...);
        }(std::make_index_sequence<Groups>{});
    }
}

// Below this many keys each digit is counted on its own: the group counters
// cost a fixed 4000 zeroed entries and up to 10000 folding steps per call,
// more than the extra divisions of counting digit by digit (measured on 10^2
// to 10^4 keys, the two cross between 1000 and 2000).
inline constexpr size_t kGroupCountingMinKeys = 1024;

// Adds the digits of every key of a[0..n) below position digits to the
// histograms, one digit at a time.
template <class Count>
void count_each_digit(const int32_t* a, size_t n, int32_t min, int digits, DigitHistograms<Count>& histograms) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t key = offset_key(a[i], min);
        for (int position = 0; position < digits; ++position) {
            ++histograms[position][key % 10];
            key /= 10;
        }
    }
}

// Fills histograms[p][d] with the number of keys a[i] - min whose decimal
// digit at position p is d, for every position below digits, in one read.
template <class Count>
void digit_histograms(const int32_t* a, size_t n, int32_t min, int digits, DigitHistograms<Count>& histograms) {
    if (n < kGroupCountingMinKeys) {
        count_each_digit(a, n, min, digits, histograms);
        return;
    }
    Count group_counts[kMaxDigitGroups][kGroupValues] = {};
    const int groups = (digits + kDigitsPerGroup - 1) / kDigitsPerGroup;
    switch (groups) {
        case 1: count_digit_groups<1>(a, n, min, group_counts); break;
        case 2: count_digit_groups<2>(a, n, min, group_counts); break;
        case 3: count_digit_groups<3>(a, n, min, group_counts); break;
        default: count_digit_groups<4>(a, n, min, group_counts); break;
    }
    for (int g = 0; g < groups; ++g) {
        for (uint32_t t = 0; t < kGroupValues; ++t) {
            const Count c = group_counts[g][t];
            for (int k = 0; k < kDigitsPerGroup && kDigitsPerGroup * g + k < kMaxDecimalDigits; ++k) {
                histograms[kDigitsPerGroup * g + k][t / kPowersOf10[k] % 10] += c;
            }
        }
    }
}

// One stable distribution of src[0..n) into dst by the digit at Position of
// each key v - min; counts[d] is the number of elements with digit d. The
// front half is placed front to back from the start of each digit's slots
// and the back half back to front from their end, so every element keeps its
// order among those with the same digit. The two walks update separate
// positions, which halves the chain of dependent loads and stores.
template <int Position, class Count>
void radix_pass_int32(const int32_t* src, int32_t* dst, size_t n, int32_t min, const Count* counts) {
    Count head[10];
    Count tail[10];
    Count total = 0;
    for (int d = 0; d < 10; ++d) {
        head[d] = total;
        total += counts[d];
        tail[d] = total;
    }
    size_t front = 0;
    size_t back = n;
    for (; back - front >= 2; ++front) {
        const int32_t x = src[front];
        const int32_t y = src[--back];
        dst[head[decimal_digit<Position>(offset_key(x, min))]++] = x;
        dst[--tail[decimal_digit<Position>(offset_key(y, min))]] = y;
    }
    if (front < back) {  // n odd: the middle element fills the last free slot
        const int32_t x = src[front];
        dst[head[decimal_digit<Position>(offset_key(x, min))]] = x;
    }
}

template <class Count>
using RadixPass = void (*)(const int32_t*, int32_t*, size_t, int32_t, const Count*);

template <class Count, size_t... Positions>
constexpr auto make_radix_passes(std::index_sequence<Positions...>) {
    struct Table {
        RadixPass<Count> pass[sizeof...(Positions)];
    };
    return Table{{&radix_pass_int32<static_cast<int>(Positions), Count>...}};
}

template <class Count>
inline constexpr auto kRadixPasses = make_radix_passes<Count>(std::make_index_sequence<kMaxDecimalDigits>{});

template <class Count>
void radix_sort_keys_int32(int32_t* a, int32_t* scratch, size_t n, int32_t min, int digits) {
    DigitHistograms<Count> histograms = {};
    digit_histograms(a, n, min, digits, histograms);
    int32_t* src = a;
    int32_t* dst = scratch;
    for (int position = 0; position < digits; ++position) {
        const Count* counts = histograms[position];
        if (std::find(counts, counts + 10, static_cast<Count>(n)) != counts + 10) {
            continue;  // one digit for all: the pass would change nothing
        }
        kRadixPasses<Count>.pass[position](src, dst, n, min, counts);
        std::swap(src, dst);
    }
    if (src != a) {
        std::memcpy(a, src, n * sizeof(int32_t));
    }
}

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
    if (n <= UINT32_MAX) {
        detail::radix_sort_keys_int32<uint32_t>(a, scratch, n, range.min, digits);
    } else {
        detail::radix_sort_keys_int32<size_t>(a, scratch, n, range.min, digits);
    }
}

}  // namespace tidy
