// The four sorting kernels behind tidyarray.sort, over an ndarray.
//
// Each takes the module namespace (for its lookups of np) and the int32
// array that sort has just built and accepted, which it borrows. It returns
// a new reference to the sorted array, or null with the exception set, its
// views released and its own traceback entry added. The bubble, counting
// and radix sorts run the shared plain-memory loops of int32_kernels.hpp;
// the quick sort is the C library's qsort.
//
// Every loop runs over memory that no Python code can reach while it runs:
// an array private to the call (private_to_call), or heap memory of the
// call's own. np may be rebound, and what it returns (or keeps) may be
// changed or freed by any Python code: np's own calls, a signal handler run
// by a loop's poll, another thread while qsort runs unlocked. So a kernel
// copies an array that is not private into the heap before any such code
// can run, makes every check its loops rely on after the last call into
// np (a check of an array private to the call holds from when it is made,
// so it may come earlier and fail before the next call), and writes a heap
// result back only once unchanged() has shown, with nothing run in between,
// that the array's memory is still there. The genuine NumPy's arrays are
// always private, so they are sorted in place.
#pragma once

#include "heap_array.hpp"
#include "int32_kernels.hpp"
#include "int32_view.hpp"
#include "module_state.hpp"
#include "numpy_calls.hpp"
#include "py_handles.hpp"
#include "traceback.hpp"
#include "traceback_lines.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// What a kernel over the call's own values (own_sorts.hpp) did before it
// found np no longer NumPy's own and handed the sort over to the kernel over
// np_arr: the np.zeros and np.empty calls it looked up, and the counters it
// made already. The kernel over np_arr makes its calls with them instead of
// looking them up again, so that np sees each lookup once.
struct Handover {
    Int32Call zeros;
    bool zeros_looked_up = false;
    Int32Call empty;
    bool empty_looked_up = false;
    tidy::Ref count;

    const Int32Call* zeros_call() const { return zeros_looked_up ? &zeros : nullptr; }
    const Int32Call* empty_call() const { return empty_looked_up ? &empty : nullptr; }
};

using Kernel = PyObject* (*)(PyObject* globals, PyObject* arr, Handover* handover);

// The values a kernel sorts: the array's own memory when the array is
// private to the call, else a heap copy of it.
class WorkValues {
public:
    // Takes the values of `view`'s array, which has `holders` references
    // when private. Call it right after the view was acquired, before any
    // Python code can run. False with MemoryError, or unchanged()'s
    // ValueError, set.
    [[nodiscard]] bool take(const Int32View& view, PyObject* array, Py_ssize_t holders) {
        data_ = view.data();
        if (private_to_call(array, holders)) {
            return true;
        }
        if (!view.unchanged("arr")) {
            return false;
        }
        const auto n = static_cast<size_t>(view.length());
        copy_ = tidy::allocate_array<int32_t>(n);
        if (!copy_) {
            PyErr_NoMemory();
            return false;
        }
        std::memcpy(copy_.get(), view.data(), n * sizeof(int32_t));
        data_ = copy_.get();
        return true;
    }

    int32_t* data() const noexcept { return data_; }

    // Puts the sorted values into `view`'s array, if they are a copy: only
    // when the array is as it was, checked with nothing run in between.
    // False with unchanged()'s ValueError set.
    [[nodiscard]] bool write_back(const Int32View& view) const {
        if (!copy_) {
            return true;
        }
        if (!view.unchanged("arr")) {
            return false;
        }
        std::memcpy(view.data(), copy_.get(), static_cast<size_t>(view.length()) * sizeof(int32_t));
        return true;
    }

private:
    tidy::HeapArray<int32_t> copy_;
    int32_t* data_ = nullptr;
};

// Sorts arr in place; all n(n-1)/2 neighbour comparisons, no early exit.
PyObject* bubble_sort(PyObject* globals, PyObject* arr, Handover*) {
    constexpr const char* kName = "tidyarray.bubble_sort";
    Int32View view;
    WorkValues values;
    if (!view.acquire(arr, Access::write) || !values.take(view, arr, kSortArrayHolders) ||
        !tidy::bubble_sort_int32(values.data(), static_cast<size_t>(view.length()),
                                 tidy::kOnSignal) ||
        !values.write_back(view)) {
        return fail(kName, kLineBubbleView, globals, view);
    }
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
// threads run meanwhile: the memory qsort sorts is private to this call
// (the array's own, or a heap copy of it), and the view and sort's
// reference keep the array alive until the lock is back. qsort cannot be
// stopped, so a signal's handler runs once it has returned.
PyObject* quick_sort(PyObject* globals, PyObject* arr, Handover*) {
    constexpr const char* kName = "tidyarray.quick_sort";
    Int32View view;
    WorkValues values;
    if (!view.acquire(arr, Access::write) || !values.take(view, arr, kSortArrayHolders)) {
        return fail(kName, kLineQuickView, globals, view);
    }
    {
        tidy::GilRelease unlocked;
        std::qsort(values.data(), static_cast<size_t>(view.length()), sizeof(int32_t),
                   compare_ints);
    }
    if (!values.write_back(view)) {
        return fail(kName, kLineQuickView, globals, view);
    }
    view.release();
    return Py_NewRef(arr);
}

// Memory of `n` elements from the heap for a work array that is not private
// to the call, zero-filled if `zeroed`; the array's own memory otherwise.
// Null with MemoryError set when the heap has none.
int32_t* private_memory(PyObject* array, const Int32View& view, size_t n, bool zeroed,
                        tidy::HeapArray<int32_t>& heap) {
    if (private_to_call(array, kWorkArrayHolders)) {
        return view.data();
    }
    heap = zeroed ? tidy::allocate_zeroed_array<int32_t>(n) : tidy::allocate_array<int32_t>(n);
    if (!heap) {
        PyErr_NoMemory();
    }
    return heap.get();
}

// The start of a kernel that makes work arrays: its view of arr and the
// values it sorts. False when the kernel is done already: `result` is then
// what it returns, arr itself when arr is empty (nothing to sort, no array
// to make), or null with the kernel's entry on `view_line` added.
bool open_input(const char* kernel, int view_line, PyObject* globals, PyObject* arr,
                Access access, Int32View& view, WorkValues& values, PyObject*& result) {
    if (view.acquire(arr, access)) {
        if (view.length() == 0) {
            view.release();
            result = Py_NewRef(arr);
            return false;
        }
        if (values.take(view, arr, kSortArrayHolders)) {
            return true;
        }
    }
    result = fail(kernel, view_line, globals, view);
    return false;
}

// Whether the counters np.zeros gave, held by `count_view`, are still where
// the view found them and zero-filled: the write-out writes as many values
// as they add up to. The scan polls for signals only over counters private
// to the call: a signal handler could free any others meanwhile, so their
// scan cannot be interrupted (up to 2^32 counters, seconds). 0 when they
// are; else the kernel's line of the failure, with its error set.
int check_counters(const Int32View& count_view, uint64_t span, bool counters_private) {
    if (!count_view.unchanged("count")) {
        return kLineCountArray;
    }
    bool zero_filled = false;
    if (!tidy::scan_zero_filled_int32(count_view.data(), static_cast<size_t>(span), zero_filled,
                                      counters_private ? tidy::kOnSignal : tidy::Interrupt{})) {
        return kLineCountingView;
    }
    if (!zero_filled) {
        PyErr_SetString(PyExc_ValueError, "Buffer from np.zeros is not zero-filled");
        return kLineCountArray;
    }
    return 0;
}

// Returns a new array with the values of arr in ascending order, arr itself
// left as it is. The counters cover min..max (up to 2^32 of them); each
// fits an int32 because n does.
PyObject* counting_sort(PyObject* globals, PyObject* arr, Handover* handover) {
    constexpr const char* kName = "tidyarray.counting_sort";
    Int32View arr_view;
    WorkValues values;
    PyObject* done = nullptr;
    if (!open_input(kName, kLineCountingView, globals, arr, Access::read, arr_view, values, done)) {
        return done;
    }
    const auto n = static_cast<size_t>(arr_view.length());
    // The values are private from here on, so the range stays true whatever
    // np.zeros and np.empty do.
    tidy::Int32Range range{};
    if (!tidy::min_max_int32(values.data(), n, range, tidy::kOnSignal)) {
        return fail(kName, kLineCountingView, globals, arr_view);
    }
    const uint64_t span = tidy::value_span(range);

    Int32View count_view;
    tidy::Ref count = make_work_array(globals, g_state.str.zeros, span, count_view, {&arr_view},
                                      handover ? handover->zeros_call() : nullptr,
                                      handover ? std::move(handover->count) : tidy::Ref());
    if (!count) {
        return fail(kName, kLineCountArray, globals, arr_view, count_view);
    }
    // Counters that are not zero fail the sort before np.empty is called.
    const bool private_since_zeros = private_to_call(count.get(), kWorkArrayHolders);
    if (const int line = check_counters(count_view, span, private_since_zeros)) {
        return fail(kName, line, globals, arr_view, count_view);
    }
    Int32View output_view;
    tidy::Ref output = make_work_array(globals, g_state.str.empty, n, output_view, {&arr_view, &count_view},
                                       handover ? handover->empty_call() : nullptr);
    if (!output) {
        return fail(kName, kLineOutputArray, globals, arr_view, count_view, output_view);
    }

    // np.empty was the last Python code of the call. Counters private since
    // np.zeros are still as checked (no code could reach them); any others
    // may have been written or freed meanwhile, so they are checked again,
    // and while other code can reach them the loops count on the heap.
    if (!private_since_zeros) {
        const bool counters_private = private_to_call(count.get(), kWorkArrayHolders);
        if (const int line = check_counters(count_view, span, counters_private)) {
            return fail(kName, line, globals, arr_view, count_view, output_view);
        }
    }
    tidy::HeapArray<int32_t> heap_counts;
    int32_t* counts =
        private_memory(count.get(), count_view, static_cast<size_t>(span), true, heap_counts);
    if (!counts) {
        return fail(kName, kLineCountArray, globals, arr_view, count_view, output_view);
    }
    tidy::HeapArray<int32_t> heap_output;
    int32_t* out = private_memory(output.get(), output_view, n, false, heap_output);
    if (!out) {
        return fail(kName, kLineOutputArray, globals, arr_view, count_view, output_view);
    }

    if (!tidy::counting_sort_int32(values.data(), out, n, range, counts, tidy::kOnSignal)) {
        return fail(kName, kLineCountingView, globals, arr_view, count_view, output_view);
    }
    if (heap_output) {
        if (!output_view.unchanged("output")) {
            return fail(kName, kLineOutputArray, globals, arr_view, count_view, output_view);
        }
        std::memcpy(output_view.data(), out, n * sizeof(int32_t));
    }
    arr_view.release();
    count_view.release();
    output_view.release();
    return output.release();
}

// Sorts arr in place by an LSD base-10 radix sort over the whole int32
// range, with one scratch array from np.empty.
PyObject* radix_sort(PyObject* globals, PyObject* arr, Handover* handover) {
    constexpr const char* kName = "tidyarray.radix_sort";
    Int32View arr_view;
    WorkValues values;
    PyObject* done = nullptr;
    if (!open_input(kName, kLineRadixView, globals, arr, Access::write, arr_view, values, done)) {
        return done;
    }
    const auto n = static_cast<size_t>(arr_view.length());
    Int32View scratch_view;
    tidy::Ref scratch = make_work_array(globals, g_state.str.empty, n, scratch_view, {&arr_view},
                                        handover ? handover->empty_call() : nullptr);
    tidy::HeapArray<int32_t> heap_scratch;
    int32_t* scratch_data =
        scratch ? private_memory(scratch.get(), scratch_view, n, false, heap_scratch) : nullptr;
    if (!scratch_data) {
        return fail(kName, kLineRadixScratch, globals, arr_view, scratch_view);
    }
    if (!tidy::radix_sort_int32(values.data(), scratch_data, n, tidy::kOnSignal) ||
        !values.write_back(arr_view)) {
        return fail(kName, kLineRadixView, globals, arr_view, scratch_view);
    }
    arr_view.release();
    scratch_view.release();
    return Py_NewRef(arr);
}

}  // namespace
