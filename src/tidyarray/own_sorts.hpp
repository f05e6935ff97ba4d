// The kernels over the call's own copy of the list, while np is NumPy's own.
//
// When np.array is NumPy's own function, reached through the numpy module,
// and every item of the list is an exact int within int32, sort reads the
// items into memory of its own (OwnValues) in place of np_arr: NumPy would
// give them the same values, and making its array would run no Python code
// and warn of nothing. The kernels below then sort that memory. Each makes
// the lookups of np.zeros and np.empty that its kernel over ndarrays makes,
// in the same order; while they find NumPy's own functions, the work array
// is memory of the kernel's own too (only when that cannot be had does
// NumPy make it, with NumPy's error if it cannot either). So no ndarray is
// made, and the values, errors, warnings, lookups and traceback entries are
// the ones of the kernels over ndarrays. When a lookup finds anything else
// (np rebound meanwhile, by a comparison's __eq__ or a signal handler), the
// kernel hands over: sort makes np_arr of the values as NumPy would have
// made it, and the kernel over ndarrays goes on with the lookups made.
//
// The radix sort of mostly distinct values takes the item route
// (item_route.hpp): its result holds the list's own ints. The references to
// them are taken while the list is read, and held in an array of their own
// before the comparisons, which may run Python code.
#pragma once

#include "algorithms.hpp"
#include "array_sorts.hpp"
#include "heap_array.hpp"
#include "int32_kernels.hpp"
#include "item_route.hpp"
#include "list_items.hpp"
#include "list_read.hpp"
#include "result_list.hpp"
#include "module_state.hpp"
#include "numpy_calls.hpp"
#include "py_handles.hpp"
#include "traceback.hpp"
#include "traceback_lines.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The values of the list, read by sort into memory of its own.
struct OwnValues {
    tidy::items::Values values;
    size_t n = 0;
    tidy::list::ListItems items;  // the items' references, held for the radix sort, or none

    // Reads the items of list when all are exact ints within int32, taking
    // and holding their references when `hold_items`. No error is set but
    // by a SIGINT handler that raised meanwhile (failed): an item of any
    // other kind, or memory that cannot be had, has np_arr made. A handler
    // that returned has the list read anew, as it left it.
    OwnRead read(PyObject* list, bool hold_items) {
        for (;;) {
            n = static_cast<size_t>(PyList_GET_SIZE(list));
            if (!values.allocate(n)) {
                return OwnRead::no_memory;
            }
            const bool holding = hold_items && tidy::items::may_take_item_route(n);
            const tidy::list::Read read = holding ? items.read_exact(list, values.get())
                                                  : tidy::list::read_exact_int32_items(list, values.get());
            if (read == tidy::list::Read::refused) {
                return OwnRead::not_exact;
            }
            if (read == tidy::list::Read::interrupted) {
                if (tidy::list::sigint_handler_raised()) {
                    return OwnRead::failed;
                }
                continue;
            }
            if (holding && !items.hold()) {
                PyErr_Clear();  // the values alone are sorted, with new ints
                items.clear();
            }
            return OwnRead::read;
        }
    }

    // np_arr as NumPy makes it of these values: a new reference, or null
    // with NumPy's error set.
    PyObject* as_ndarray() const {
        npy_intp length = static_cast<npy_intp>(n);
        tidy::Ref array(PyArray_SimpleNew(1, &length, NPY_INT32));
        if (array) {
            std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())), values.get(),
                        n * sizeof(int32_t));
        }
        return array.release();
    }
};

// Whether sort_type is an int (a SortType member included) of the radix
// sort's code: the items' references are then taken as the list is read.
// The comparisons still decide which kernel runs.
bool looks_like_radix_sort(PyObject* sort_type) {
    int overflow = 0;  // an int raises nothing here
    return PyLong_Check(sort_type) &&
           PyLong_AsLongAndOverflow(sort_type, &overflow) == static_cast<long>(tidy::Algorithm::radix) && overflow == 0;
}

// How a kernel over own values ended: with its list, or null with the
// error set (`handed_over` false), or handing over (`handed_over` true, no
// error set): sort then runs the kernel over np_arr with `handover`.
struct OwnOutcome {
    PyObject* list = nullptr;
    bool handed_over = false;
};

OwnOutcome own_list(PyObject* list) {
    return {list, false};
}

OwnOutcome own_failure(const char* kernel, int line, PyObject* globals) {
    return {fail(kernel, line, globals), false};
}

OwnOutcome own_handover() {
    return {nullptr, true};
}

// The work memory of a kernel whose lookup found NumPy's own function:
// heap memory, or when that cannot be had the array NumPy makes.
class OwnWorkMemory {
public:
    // `n` elements, zero-filled for np.zeros; null with NumPy's error set
    // when neither kind can be had.
    int32_t* take(PyObject* function_name, uint64_t n) {
        const bool zeroed = function_name == g_state.str.zeros;
        heap_ = zeroed ? tidy::allocate_zeroed_array<int32_t>(static_cast<size_t>(n))
                       : tidy::allocate_array<int32_t>(static_cast<size_t>(n));
        if (heap_) {
            return heap_.get();
        }
        array_ = tidy::Ref(genuine_array(function_name, n));
        return array_ ? static_cast<int32_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array_.get())))
                      : nullptr;
    }

    // The array NumPy made, if it had to; an empty Ref otherwise.
    tidy::Ref take_array() { return std::move(array_); }

private:
    tidy::HeapArray<int32_t> heap_;
    tidy::Ref array_;
};

OwnOutcome bubble_sort_own(PyObject* globals, OwnValues& own, Handover&) {
    if (!tidy::bubble_sort_int32(own.values.get(), own.n, tidy::kOnSignal)) {
        return own_failure("tidyarray.bubble_sort", kLineBubbleView, globals);
    }
    return own_list(tidy::list::build_int_list(own.values.get(), static_cast<Py_ssize_t>(own.n), tidy::kOnSignal));
}

OwnOutcome quick_sort_own(PyObject*, OwnValues& own, Handover&) {
    {
        tidy::GilRelease unlocked;
        std::qsort(own.values.get(), own.n, sizeof(int32_t), compare_ints);
    }
    return own_list(tidy::list::build_int_list(own.values.get(), static_cast<Py_ssize_t>(own.n), tidy::kOnSignal));
}

OwnOutcome counting_sort_own(PyObject* globals, OwnValues& own, Handover& handover) {
    constexpr const char* kName = "tidyarray.counting_sort";
    const size_t n = own.n;
    if (n == 0) {
        return own_list(PyList_New(0));
    }
    tidy::Int32Range range{};
    if (!tidy::min_max_int32(own.values.get(), n, range, tidy::kOnSignal)) {
        return own_failure(kName, kLineCountingView, globals);
    }
    const uint64_t span = tidy::value_span(range);
    if (!look_up_int32_call(globals, g_state.str.zeros, handover.zeros)) {
        return own_failure(kName, kLineCountArray, globals);
    }
    if (!makes_genuine_array(handover.zeros, g_state.str.zeros, span)) {
        handover.zeros_looked_up = true;
        return own_handover();
    }
    OwnWorkMemory count_memory;
    int32_t* counts = count_memory.take(g_state.str.zeros, span);
    if (!counts) {
        return own_failure(kName, kLineCountArray, globals);
    }
    if (!look_up_int32_call(globals, g_state.str.empty, handover.empty)) {
        return own_failure(kName, kLineOutputArray, globals);
    }
    if (!makes_genuine_array(handover.empty, g_state.str.empty, n)) {
        // The counters np.zeros made, for the kernel over np_arr.
        handover.count = count_memory.take_array();
        if (!handover.count) {
            handover.count = tidy::Ref(genuine_array(g_state.str.zeros, span));
        }
        if (!handover.count) {
            return own_failure(kName, kLineCountArray, globals);
        }
        handover.zeros_looked_up = handover.empty_looked_up = true;
        return own_handover();
    }
    OwnWorkMemory output_memory;
    int32_t* out = output_memory.take(g_state.str.empty, n);
    if (!out) {
        return own_failure(kName, kLineOutputArray, globals);
    }
    if (!tidy::counting_sort_int32(own.values.get(), out, n, range, counts, tidy::kOnSignal)) {
        return own_failure(kName, kLineCountingView, globals);
    }
    return own_list(tidy::list::build_int_list(out, static_cast<Py_ssize_t>(n), tidy::kOnSignal));
}

OwnOutcome radix_sort_own(PyObject* globals, OwnValues& own, Handover& handover) {
    constexpr const char* kName = "tidyarray.radix_sort";
    const size_t n = own.n;
    if (n == 0) {
        return own_list(PyList_New(0));
    }
    if (!look_up_int32_call(globals, g_state.str.empty, handover.empty)) {
        return own_failure(kName, kLineRadixScratch, globals);
    }
    if (!makes_genuine_array(handover.empty, g_state.str.empty, n)) {
        handover.empty_looked_up = true;
        return own_handover();
    }
    tidy::items::ItemSort item_sort;
    if (own.items.held() && tidy::items::mostly_distinct(own.values.get(), n) && item_sort.allocate(n)) {
        tidy::list::index_values(own.values.get(), n, item_sort.pairs());
        switch (item_sort.sort(own.items, tidy::Algorithm::radix)) {
            case tidy::Outcome::sorted:
                // The references are held (OwnValues::read): a collection may run.
                return own_list(item_sort.result</* WithoutCollecting */ false>(own.items));
            case tidy::Outcome::stopped:
                return own_failure(kName, kLineRadixView, globals);
            case tidy::Outcome::no_memory:
                break;  // the values alone, with new ints
        }
    }
    item_sort.reset();
    own.items.clear();
    tidy::SmallArray<int32_t, tidy::items::kStackItems> scratch;
    OwnWorkMemory scratch_memory;
    int32_t* scratch_data = scratch.allocate(n) ? scratch.get() : scratch_memory.take(g_state.str.empty, n);
    if (!scratch_data) {
        return own_failure(kName, kLineRadixScratch, globals);
    }
    if (!tidy::radix_sort_int32(own.values.get(), scratch_data, n, tidy::kOnSignal)) {
        return own_failure(kName, kLineRadixView, globals);
    }
    return own_list(tidy::list::build_int_list(own.values.get(), static_cast<Py_ssize_t>(n), tidy::kOnSignal));
}

using OwnKernel = OwnOutcome (*)(PyObject* globals, OwnValues& own, Handover& handover);

}  // namespace
