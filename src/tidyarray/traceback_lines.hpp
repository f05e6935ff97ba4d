// The line numbers that tidyarray's traceback entries carry.
//
// The entries point into "<tidyarray>", a source file that does not exist:
// the module is written in C++, but its import and its functions report
// where they fail as if they were the Python module sketched by the comments
// below, one line per statement. The numbers are fixed: callers and tests
// read them from tracebacks, and sort.__code__ starts at kLineSortSignature.
#pragma once

namespace {

// Each comment quotes its line of the sketched source whole, however long.
// clang-format off

// Import of the module: the entries of "init tidyarray".
inline constexpr int kLineModuleSetup = 1;  // the module's own setup (NumPy's C API, type checks, ValueError) and __test__ = {}
inline constexpr int kLineImportNumpy = 2;  // import numpy as np
inline constexpr int kLineImportIntEnum = 5;  // from enum import IntEnum
inline constexpr int kLineClassSortType = 15;  // class SortType(IntEnum):
inline constexpr int kLineMemberBubble = 16;  //     BUBBLE_SORT = 0
inline constexpr int kLineMemberQuick = 17;  //     QUICK_SORT = 1
inline constexpr int kLineMemberCounting = 18;  //     COUNTING_SORT = 2
inline constexpr int kLineMemberRadix = 19;  //     RADIX_SORT = 3

// sort: the entries of "tidyarray.sort"; the import also fails on the
// signature line when it cannot make sort.
inline constexpr int kLineSortSignature = 28;  // def sort(arr: "list[int]", sort_type: "SortType") -> "list[int]":
inline constexpr int kLineBuildArray = 29;  //     np_arr = np.array(arr, dtype=np.int32)
inline constexpr int kLineCompareBubble = 31;  //     if sort_type == SortType.BUBBLE_SORT:
inline constexpr int kLineCallBubble = 32;  //         return bubble_sort(np_arr).tolist()
inline constexpr int kLineCompareQuick = 33;  //     elif sort_type == SortType.QUICK_SORT:
inline constexpr int kLineCallQuick = 34;  //         return quick_sort(np_arr).tolist()
inline constexpr int kLineCompareCounting = 35;  //     elif sort_type == SortType.COUNTING_SORT:
inline constexpr int kLineCallCounting = 36;  //         return counting_sort(np_arr).tolist()
inline constexpr int kLineCompareRadix = 37;  //     elif sort_type == SortType.RADIX_SORT:
inline constexpr int kLineCallRadix = 38;  //         return radix_sort(np_arr).tolist()
inline constexpr int kLineUnknownSortType = 40;  //     raise ValueError("未知排序类型")

// The kernels: the entries of "tidyarray.bubble_sort" and the others. The
// line of a kernel's view (the def line) also stands for the loops over the
// array: its heap copy when the array is not private to the call, a loop
// stopped by a signal handler, and the check before sorted values are
// written back into the array. The line of a work array also stands for its
// checks (right after it is made, and again after the last call into np)
// and for its stand-in on the heap.
inline constexpr int kLineBubbleView = 43;  // def bubble_sort(int_t[:] arr):
inline constexpr int kLineQuickView = 57;  // def quick_sort(int_t[:] arr):
inline constexpr int kLineCountingView = 67;  // def counting_sort(int_t[:] arr):
inline constexpr int kLineCountArray = 70;  //     count = np.zeros(max_val - min_val + 1, dtype=np.int32)
inline constexpr int kLineOutputArray = 71;  //     output = np.empty(n, dtype=np.int32)
inline constexpr int kLineRadixView = 90;  // def radix_sort(int_t[:] arr):
inline constexpr int kLineRadixScratch = 109;  //     scratch = np.empty(n, dtype=np.int32)

// clang-format on

}  // namespace
