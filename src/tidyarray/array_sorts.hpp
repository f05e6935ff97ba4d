// The four sorting kernels behind tidyarray.sort, over an ndarray.
//
// Each takes the module namespace (for its lookups of np) and the int32
// array that sort has just built and accepted, which it borrows. It returns
// a new reference to the sorted array, or null with the exception set, its
// views released and its own traceback entry added. The bubble, counting
// and radix sorts run the shared plain-memory loops of int32_kernels.hpp;
// the quick sort is the C library's qsort.
#pragma once

#include "int32_kernels.hpp"
#include "int32_view.hpp"
#include "module_state.hpp"
#include "numpy_calls.hpp"
#include "py_handles.hpp"
#include "traceback.hpp"
#include "traceback_lines.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using Kernel = PyObject* (*)(PyObject* globals, PyObject* arr);

// Sorts arr in place; all n(n-1)/2 neighbour comparisons, no early exit.
PyObject* bubble_sort(PyObject* globals, PyObject* arr) {
    Int32View view;
    if (!view.acquire(arr, Access::write)) {
        return fail("tidyarray.bubble_sort", kLineBubbleView, globals, view);
    }
    tidy::bubble_sort_int32(view.data(), static_cast<size_t>(view.length()));
    view.release();
    return Py_NewRef(arr);
}

// qsort's comparison of two int_t: the sign of a - b, without the
// subtraction, which overflows for values far apart.
int compare_ints(const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a);
    const int32_t y = *static_cast<const int32_t*>(b);
    return (x > y) - (x < y);
}

// Sorts arr in place with the C library's qsort, letting other Python
// threads run meanwhile: the array is private to this call, and the view
// and sort's reference keep it alive until the lock is back.
PyObject* quick_sort(PyObject* globals, PyObject* arr) {
    Int32View view;
    if (!view.acquire(arr, Access::write)) {
        return fail("tidyarray.quick_sort", kLineQuickView, globals, view);
    }
    int32_t* const data = view.data();
    const auto n = static_cast<size_t>(view.length());
    {
        tidy::GilRelease unlocked;
        std::qsort(data, n, sizeof(int32_t), compare_ints);
    }
    view.release();
    return Py_NewRef(arr);
}

// True when every element of the view is 0; else ValueError. The write-out
// of the counting sort writes as many values as the counters add up to, so
// counters that do not start at 0 (np.zeros rebound) would overrun the
// output. Blocks without an early exit let the compiler vectorise the scan.
bool check_zero_filled(const Int32View& view) {
    constexpr size_t kBlock = 4096;
    const int32_t* p = view.data();
    const auto n = static_cast<size_t>(view.length());
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t end = std::min(n, start + kBlock);
        int32_t any = 0;
        for (size_t i = start; i < end; ++i) {
            any |= p[i];
        }
        if (any != 0) {
            PyErr_SetString(PyExc_ValueError, "Buffer from np.zeros is not zero-filled");
            return false;
        }
    }
    return true;
}

// Returns a new array with the values of arr in ascending order, arr itself
// left as it is. The counters cover min..max (up to 2^32 of them); each
// fits an int32 because n does.
PyObject* counting_sort(PyObject* globals, PyObject* arr) {
    constexpr const char* kName = "tidyarray.counting_sort";
    Int32View arr_view;
    if (!arr_view.acquire(arr, Access::read)) {
        return fail(kName, kLineCountingView, globals, arr_view);
    }
    const auto n = static_cast<size_t>(arr_view.length());
    if (n == 0) {
        arr_view.release();
        return Py_NewRef(arr);  // nothing to count, and no array to make
    }
    const tidy::Int32Range range = tidy::min_max_int32(arr_view.data(), n);
    const uint64_t span = tidy::value_span(range);

    Int32View count_view;
    tidy::Ref count = make_work_array(globals, g_state.str.zeros, span, count_view, {&arr_view});
    if (!count || !check_zero_filled(count_view)) {
        return fail(kName, kLineCountArray, globals, arr_view, count_view);
    }
    Int32View output_view;
    tidy::Ref output =
        make_work_array(globals, g_state.str.empty, n, output_view, {&arr_view, &count_view});
    if (!output) {
        return fail(kName, kLineOutputArray, globals, arr_view, count_view, output_view);
    }

    tidy::counting_sort_int32(arr_view.data(), output_view.data(), n, range, count_view.data());
    arr_view.release();
    count_view.release();
    output_view.release();
    return output.release();
}

// Sorts arr in place by an LSD base-10 radix sort over the whole int32
// range, with one scratch array from np.empty.
PyObject* radix_sort(PyObject* globals, PyObject* arr) {
    constexpr const char* kName = "tidyarray.radix_sort";
    Int32View arr_view;
    if (!arr_view.acquire(arr, Access::write)) {
        return fail(kName, kLineRadixView, globals, arr_view);
    }
    const auto n = static_cast<size_t>(arr_view.length());
    if (n == 0) {
        arr_view.release();
        return Py_NewRef(arr);
    }
    Int32View scratch_view;
    tidy::Ref scratch = make_work_array(globals, g_state.str.empty, n, scratch_view, {&arr_view});
    if (!scratch) {
        return fail(kName, kLineRadixScratch, globals, arr_view, scratch_view);
    }
    tidy::radix_sort_int32(arr_view.data(), scratch_view.data(), n);
    arr_view.release();
    scratch_view.release();
    return Py_NewRef(arr);
}

}  // namespace
