// Sorting loops over plain int32 memory, one header per algorithm family.
// tidylist runs all four sorts; tidyarray runs the bubble, counting and
// radix sorts (its quick sort is the C library's qsort).
//
// No Python, no allocation, nothing that can fail. Every sort takes its
// arrays and their length as a size_t: bubble_sort_int32(a, n),
// quick_sort_int32(a, n), radix_sort_int32(a, scratch, n) and
// counting_sort_int32(in, out, n, range, zeroed_counts). The caller owns the
// scratch and counter memory (memory of the call's own in both modules, or
// NumPy arrays private to the call in tidyarray) and lends it for the length
// of one call. The quick and radix sorts also come for IndexedInt32
// elements, values that carry the position they came from
// (quick_sort_indexed_int32, radix_sort_indexed_int32): the same loops,
// comparing and moving whole elements by their value. The radix and
// counting sorts of int32 values take input already in order (order_int32)
// without their passes, and short arrays by insertion (small_sort.hpp).
//
// Each sort is compiled out of line (its entry, or the detail function that
// runs its loops, is [[gnu::noinline]]), so that its loops are the same code
// in both modules and in the native drivers of the tests and of make cost,
// whatever code calls it: inlined, the compiler allocates the loops'
// registers and schedules them together with the caller's code, and a
// change of the caller alone made a sort a few per cent slower (a counter
// pointer reloaded from the stack at every count, measured at 10^6 values).
//
// The loops that can run long also take an Interrupt (interrupt.hpp), last,
// which they ask about once per kPollWork steps, and return true when they
// ran to the end. Stopped, they return false at once: the bubble, quick and
// radix sorts leave their array holding the same elements in some order, and
// the counting sort's output is incomplete. No interrupt given means never
// stopped.
#pragma once

#include "interrupt.hpp"
#include "int32_keys.hpp"        // IndexedInt32, sort_key, min_max_int32, the offset keys
#include "ordered_input.hpp"     // order_int32: input found ascending or descending
#include "small_sort.hpp"        // the insertion sort of short arrays
#include "bubble_sort.hpp"       // bubble_sort_int32
#include "quick_sort.hpp"        // quick_sort_int32 and its Lomuto partitions
#include "counting_sort.hpp"     // counting_sort_int32
#include "digit_histograms.hpp"  // the radix sort's histograms, key by key or by digit groups
#include "radix_sort.hpp"        // radix_sort_int32
