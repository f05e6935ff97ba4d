// What the int32 kernels sort and order by: int32 values, or values that
// carry the position they came from (IndexedInt32); the key of each
// (sort_key), the range of a run of keys, and the unsigned offset keys that
// the counting and radix sorts index by.
//
// No Python, no allocation, nothing that can fail.
#pragma once

#include "interrupt.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

}  // namespace tidy
