// The scan that tells whether the counters np.zeros gave the counting sort
// are all zero: the write-out writes as many values as they add up to.
//
// No Python, so that the native kernel test can stop it at each of its
// polls as it does the kernels' loops.
#pragma once

#include "../common/interrupt.hpp"
#include "../common/route_thresholds.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tidy {

// Sets all_zero to whether every element of a[0..n) is 0. Blocks without an
// early exit let the compiler vectorise the scan; the first block holding
// anything else ends it.
[[nodiscard]] inline bool scan_zero_filled_int32(const int32_t* a, size_t n, bool& all_zero,
                                                 const Interrupt& interrupt = {}) {
    constexpr size_t kBlock = detail::kZeroScanBlock;
    detail::InterruptPoll poll(interrupt);
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t end = std::min(n, start + kBlock);
        int32_t any = 0;
        for (size_t i = start; i < end; ++i) {
            any |= a[i];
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

}  // namespace tidy
