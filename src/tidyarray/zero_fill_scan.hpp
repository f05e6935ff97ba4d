// The scan that tells whether the counters np.zeros gave the counting sort
// are all zero: the write-out writes as many values as they add up to.
//
// No Python, so that the native kernel test can stop it at each of its
// polls as it does the kernels' loops.
#pragma once

#include "../common/int32_keys.hpp"
#include "../common/interrupt.hpp"
#include "../common/route_thresholds.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tidy {

namespace detail {

// Sets all_zero to whether every key of a[0..n) is 0. Blocks without an
// early exit let the compiler vectorise the scan; the first block holding
// anything else ends it. A template over the element, so that the native
// test can count the keys it reads.
template <class Element>
inline bool scan_zero_filled(const Element* a, size_t n, bool& all_zero, InterruptPoll& poll) {
    constexpr size_t kBlock = kZeroScanBlock;
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t end = std::min(n, start + kBlock);
        int32_t any = 0;
        for (size_t i = start; i < end; ++i) {
            any |= sort_key(a[i]);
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

}  // namespace detail

// Sets all_zero to whether every element of a[0..n) is 0.
[[nodiscard]] inline bool scan_zero_filled_int32(const int32_t* a, size_t n, bool& all_zero,
                                                 const Interrupt& interrupt = {}) {
    detail::InterruptPoll poll(interrupt);
    return detail::scan_zero_filled(a, n, all_zero, poll);
}

}  // namespace tidy
