// The four sorting kernels behind tidyarray.sort, each written once for both
// sources of its values (sort_input.hpp: np_arr, or the list's own values
// in its place) and of its work arrays (work_arrays.hpp: np's arrays, or
// memory of the call's own).
//
// Each takes the module namespace (for its lookups of np) and what sort has
// just made of arr, and returns sort's result: the list of its sorted
// values, or null with the exception set and its views released. A failure
// of the kernel itself adds the kernel's traceback entry; a failure to make
// the list of its sorted values (tolist, in the Python source) adds none.
// sort adds the entry of its call line to both. The bubble, counting and
// radix sorts run the shared plain-memory loops of int32_kernels.hpp; the
// quick sort is the C library's qsort.
//
// Every loop runs over memory that no Python code can reach while it runs:
// the list's own values, memory of the call's own, an array private to the
// call (private_to_call), or a heap copy of one that is not. The checks the
// loops rely on are made after the last call into np, with nothing run in
// between.
#pragma once

#include "algorithms.hpp"
#include "int32_kernels.hpp"
#include "int32_view.hpp"
#include "item_route.hpp"
#include "list_items.hpp"
#include "module_state.hpp"
#include "run_route.hpp"
#include "py_handles.hpp"
#include "sort_input.hpp"
#include "traceback.hpp"
#include "traceback_lines.hpp"
#include "work_arrays.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using Kernel = PyObject* (*)(PyObject* globals, SortInput& input);

// The function names of the kernels' traceback entries.
constexpr const char kBubbleSortName[] = "tidyarray.bubble_sort";
constexpr const char kQuickSortName[] = "tidyarray.quick_sort";
constexpr const char kCountingSortName[] = "tidyarray.counting_sort";
constexpr const char kRadixSortName[] = "tidyarray.radix_sort";

// The start of a kernel that makes work arrays: opens its values for
// `access`. Its result when the kernel is done already: the empty list when
// there are no values (nothing to sort, no array to make), or null with the
// kernel's entry at `view_line` added. None when it goes on.
std::optional<PyObject*> done_before_work_arrays(KernelValues& values, Access access,
                                                 const char* kernel, int view_line,
                                                 PyObject* globals) {
    if (!values.open(access)) {
        return fail(kernel, view_line, globals, values);
    }
    if (values.length() == 0) {
        return values.result_list();
    }
    return std::nullopt;
}

// Sorts arr in place; all n(n-1)/2 neighbour comparisons, no early exit.
PyObject* bubble_sort(PyObject* globals, SortInput& input) {
    KernelValues values(input);
    if (!values.open(Access::write) ||
        !tidy::bubble_sort_int32(values.data(), values.length(), tidy::kOnSignal) ||
        !values.write_back()) {
        return fail(kBubbleSortName, kLineBubbleView, globals, values);
    }
    return values.result_list();
}

// qsort's comparison of two int_t: the sign of a - b, without the
// subtraction, which overflows for values far apart.
int compare_ints(const void* a, const void* b) {
    const int32_t x = *static_cast<const int32_t*>(a);
    const int32_t y = *static_cast<const int32_t*>(b);
    return (x > y) - (x < y);
}

// Sorts arr in place with the C library's qsort, letting other Python
// threads run meanwhile: the memory qsort sorts is private to this call (the
// list's own values, the array's own memory, or a heap copy of it), and the
// view and sort's reference keep an array alive until the lock is back.
// qsort cannot be stopped, so a signal's handler runs once it has returned.
PyObject* quick_sort(PyObject* globals, SortInput& input) {
    KernelValues values(input);
    if (!values.open(Access::write)) {
        return fail(kQuickSortName, kLineQuickView, globals, values);
    }
    {
        tidy::GilRelease unlocked;
        std::qsort(values.data(), values.length(), sizeof(int32_t), compare_ints);
    }
    if (!values.write_back()) {
        return fail(kQuickSortName, kLineQuickView, globals, values);
    }
    return values.result_list();
}

// The run route (run_route.hpp) over the held items of the list's own
// values, for the kernel `kernel` whose loops stop at `line`. True when the
// values need no sorting passes, with `result` their list or null with the
// error set; false when the kernel goes on. A SIGINT while it looks runs the
// handler, as the kernel's polls would (the references are held), and a
// handler that raised fails the kernel; the list is built as the values
// route builds its list: a failure there is sort's alone, and a SIGINT
// handler that returned has it built again.
bool sorted_as_runs(PyObject* globals, KernelValues& values, const char* kernel, int line,
                    PyObject*& result) {
    if (!values.in_list_values()) {
        return false;
    }
    ListValues& list = values.list_values();
    if (!list.items.held() || list.n < 2) {
        return false;
    }
    // As often as the read of a list is made again (list::kMostRereads),
    // after which a SIGINT waits for the call's end.
    tidy::runs::RunRoute route;
    int handlers_returned = 0;
    while (!route.look(list.values.get(), list.n)) {
        if (tidy::list::sigint_handler_raised()) {
            result = fail(kernel, line, globals);
            return true;
        }
        route.stop_for_sigint(++handlers_returned < tidy::list::kMostRereads);
    }
    if (!route.answers()) {
        return false;
    }
    list.values.give_back(list.n);  // the result holds the items, and needs the room
    for (;; route.stop_for_sigint(++handlers_returned < tidy::list::kMostRereads)) {
        bool interrupted = false;
        result = route.result</* WithoutCollecting */ false>(list.items, interrupted);
        if (!interrupted || tidy::list::sigint_handler_raised()) {
            return true;
        }
    }
}

// Returns a new array with the values of arr in ascending order, arr itself
// left as it is. The counters cover min..max (up to 2^32 of them); each
// fits an int32 because n does.
PyObject* counting_sort(PyObject* globals, SortInput& input) {
    KernelValues values(input);
    if (const auto done = done_before_work_arrays(values, Access::read, kCountingSortName,
                                                  kLineCountingView, globals)) {
        return *done;
    }
    // The values are private from here on, so the range stays true whatever
    // np.zeros and np.empty do.
    const size_t n = values.length();
    tidy::Int32Range range{};
    if (!tidy::min_max_int32(values.data(), n, range, tidy::kOnSignal)) {
        return fail(kCountingSortName, kLineCountingView, globals, values);
    }
    WorkArray count("count", g_state.str.zeros, tidy::value_span(range));
    if (!count.look_up(globals, values.in_list_values()) || !count.make({values.view()})) {
        return fail(kCountingSortName, kLineCountArray, globals, values, count);
    }
    // Counters that are not zero fail the sort before np.empty is called.
    bool stopped = false;
    if (!count.zero_filled(stopped)) {
        return fail(kCountingSortName, stopped ? kLineCountingView : kLineCountArray, globals,
                    values, count);
    }
    WorkArray output("output", g_state.str.empty, n);
    if (!output.look_up(globals, values.in_list_values()) ||
        !output.make({values.view(), count.view()})) {
        return fail(kCountingSortName, kLineOutputArray, globals, values, count, output);
    }
    // np.empty was the last Python code of the call: counters that were not
    // private at their check are checked again.
    if (!count.zero_filled(stopped)) {
        return fail(kCountingSortName, stopped ? kLineCountingView : kLineCountArray, globals,
                    values, count, output);
    }
    int32_t* counts = count.loop_memory();
    if (!counts) {
        return fail(kCountingSortName, kLineCountArray, globals, values, count, output);
    }
    int32_t* out = output.loop_memory();
    if (!out) {
        return fail(kCountingSortName, kLineOutputArray, globals, values, count, output);
    }
    if (PyObject* result = nullptr;
        sorted_as_runs(globals, values, kCountingSortName, kLineCountingView, result)) {
        return result;
    }
    if (!tidy::counting_sort_int32(values.data(), out, n, range, counts, tidy::kOnSignal)) {
        return fail(kCountingSortName, kLineCountingView, globals, values, count, output);
    }
    if (!output.write_back()) {
        return fail(kCountingSortName, kLineOutputArray, globals, values, count, output);
    }
    values.release();
    count.drop();
    return output.result_list(input.genuine_numpy());
}

// The radix sort's item route (item_route.hpp) for the list's own values,
// when their items are held and mostly distinct: their values with
// positions are sorted, and the result is made of the items. True when that
// ends the kernel, with `result` the list or null with the error set; false
// when the values are to be sorted alone, with new ints, and the items'
// references are dropped.
bool sorted_as_items(PyObject* globals, ListValues& list, PyObject*& result) {
    tidy::items::ItemSort item_sort;
    // Held only where the sample of the items showed few repeats
    // (ListValues::read), which the values' span completes.
    if (list.items.held() && tidy::items::spans_more_than_its_length(list.values.get(), list.n) &&
        item_sort.allocate(list.n)) {
        tidy::list::index_values(list.values.get(), list.n, item_sort.pairs());
        switch (item_sort.sort(list.items, tidy::Algorithm::radix)) {
            case tidy::Outcome::sorted:
                // The references are held (ListValues::read): a collection may run.
                result = item_sort.result</* WithoutCollecting */ false>(list.items);
                return true;
            case tidy::Outcome::stopped:
                result = fail(kRadixSortName, kLineRadixView, globals);
                return true;
            case tidy::Outcome::no_memory: break;
        }
    }
    list.items.clear();
    return false;
}

// Sorts arr in place by an LSD base-10 radix sort over the whole int32
// range, with one scratch array from np.empty. While np.empty is the genuine
// function, the list's own mostly distinct values take the item route
// instead, which needs no scratch of int32 values.
PyObject* radix_sort(PyObject* globals, SortInput& input) {
    KernelValues values(input);
    if (const auto done = done_before_work_arrays(values, Access::write, kRadixSortName,
                                                  kLineRadixView, globals)) {
        return *done;
    }
    WorkArray scratch("scratch", g_state.str.empty, values.length());
    if (!scratch.look_up(globals, values.in_list_values())) {
        return fail(kRadixSortName, kLineRadixScratch, globals, values, scratch);
    }
    PyObject* result = nullptr;
    if (scratch.in_call_memory() &&
        (sorted_as_runs(globals, values, kRadixSortName, kLineRadixView, result) ||
         sorted_as_items(globals, values.list_values(), result))) {
        return result;
    }
    int32_t* scratch_memory = scratch.make({values.view()}) ? scratch.loop_memory() : nullptr;
    if (!scratch_memory) {
        return fail(kRadixSortName, kLineRadixScratch, globals, values, scratch);
    }
    if (!tidy::radix_sort_int32(values.data(), scratch_memory, values.length(), tidy::kOnSignal) ||
        !values.write_back()) {
        return fail(kRadixSortName, kLineRadixView, globals, values, scratch);
    }
    scratch.drop();
    return values.result_list();
}

}  // namespace
