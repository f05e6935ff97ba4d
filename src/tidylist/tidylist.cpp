// tidylist: sorts a list of ints by copying it into a native int32 array,
// running one of four algorithms on the array and building a new list. The
// quick and radix sorts of mostly distinct exact ints take the item route
// instead (item_route.hpp): values with their positions, and a result made
// of the list's own ints.
//
// The module is single-phase and stateless. Every call owns its memory and
// the references it takes through RAII owners, so they are released on
// every path. The kernels' loops neither allocate nor fail: the counting and
// radix sorts below take their memory first (the radix sort's scratch on
// the stack for a short list, else on the heap, the counters on the heap),
// and report when it cannot be had. Every loop is given an interrupt that
// runs Python's signal handlers, so a handler that raises (Ctrl-C) stops the
// call within a few milliseconds or so: the loops run over the call's own
// memory, which no Python code can reach, and the result list is filled out
// of the garbage collector's sight. The file reads top to bottom: the
// messages, the sorts that take their own memory, the parse of the code, the
// int32 route, the item route, one try at a sort, sort itself, the module
// definition.

#include "py_handles.hpp"
#include "route_thresholds.hpp"
#include "heap_array.hpp"
#include "algorithms.hpp"
#include "int32_kernels.hpp"
#include "list_read.hpp"
#include "result_list.hpp"
#include "list_items.hpp"
#include "item_route.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char kNotAList[] = "参数必须是列表";
constexpr const char kListTooLong[] = "列表过长，元素个数不能超过 2147483647";

using tidy::Algorithm;
using tidy::HeapArray;
using tidy::Outcome;
using tidy::SmallArray;
using tidy::allocate_zeroed_array;
using tidy::items::kStackItems;
using tidy::items::Values;
using tidy::list::ListItems;
using tidy::list::Read;

Outcome finished(bool completed) {
    return completed ? Outcome::sorted : Outcome::stopped;
}

// Sorts a[0..n) by counting each value from the minimum to the maximum, with
// the counters on the heap.
Outcome counting_sort_with_counters(int32_t* a, size_t n) {
    if (n == 0) {
        return Outcome::sorted;
    }
    tidy::Int32Range range{};
    if (!tidy::min_max_int32(a, n, range, tidy::kOnSignal)) {
        return Outcome::stopped;
    }
    // Up to 2^32 counters of 4 bytes always make a size_t.
    static_assert(sizeof(size_t) >= sizeof(uint64_t));
    const uint64_t span = tidy::value_span(range);
    // Counts are at most n < 2^31, so 32 bits hold them.
    HeapArray<uint32_t> counts = allocate_zeroed_array<uint32_t>(static_cast<size_t>(span));
    if (!counts) {
        return Outcome::no_memory;
    }
    return finished(tidy::counting_sort_int32(a, a, n, range, counts.get(), tidy::kOnSignal));
}

// Sorts a[0..n) by an LSD base-10 radix sort, with the scratch array on the
// stack for a short list, else on the heap.
Outcome radix_sort_with_scratch(int32_t* a, size_t n) {
    if (n < 2) {
        return Outcome::sorted;
    }
    SmallArray<int32_t, kStackItems> scratch;
    if (!scratch.allocate(n)) {
        return Outcome::no_memory;
    }
    return finished(tidy::radix_sort_int32(a, scratch.get(), n, tidy::kOnSignal));
}

// The second argument as PyArg_ParseTuple's "i" converts it, with its
// messages: an integer, through __index__, within int.
bool parse_code(PyObject* argument, int* code) {
    const long value = PyLong_AsLong(argument);
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    if (value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
        return false;
    }
    if (value < INT_MIN) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
        return false;
    }
    *code = static_cast<int>(value);
    return true;
}

PyObject* raise_no_memory() {
    PyErr_SetString(PyExc_MemoryError, tidy::list::kOutOfMemory);
    return nullptr;
}

// The int32 route's end: sorts values[0..n) by the algorithm of `code` and
// makes the result list of new ints; null with the error set. The code is
// checked here, once the items are read: an item's error comes first.
PyObject* sort_values(int code, int32_t* values, Py_ssize_t n) {
    const auto count = static_cast<size_t>(n);
    Outcome outcome = Outcome::sorted;
    switch (static_cast<Algorithm>(code)) {
        case Algorithm::bubble:
            outcome = finished(tidy::bubble_sort_int32(values, count, tidy::kOnSignal));
            break;
        case Algorithm::quick:
            outcome = finished(tidy::quick_sort_int32(values, count, tidy::kOnSignal));
            break;
        case Algorithm::counting: outcome = counting_sort_with_counters(values, count); break;
        case Algorithm::radix: outcome = radix_sort_with_scratch(values, count); break;
        default: PyErr_SetString(PyExc_ValueError, tidy::kUnknownSortType); return nullptr;
    }
    if (outcome == Outcome::no_memory) {
        return raise_no_memory();
    }
    if (outcome == Outcome::stopped) {
        return nullptr;  // with the signal handler's exception
    }
    return tidy::list::build_int_list(values, n, tidy::kOnSignal);
}

// The item route of the quick and radix sorts (item_route.hpp): reads the
// items with their positions straight away and, when every item is an exact
// int and their values span more values than there are items, sorts them
// into a result of the list's own ints. True when that ends the try, with
// `result` the list or null with the error set (or with `read` interrupted);
// false when the int32 route goes on, with `values` read if `read` says
// read, else with nothing read (the pairs could not be had).
bool sorted_as_items(PyObject* items, Algorithm algorithm, Values& values, ListItems& list_items,
                     bool stop_for_sigint, Read& read, PyObject*& result) {
    const Py_ssize_t n = PyList_GET_SIZE(items);
    const auto count = static_cast<size_t>(n);
    tidy::items::ItemSort item_sort;
    if (!item_sort.allocate(count)) {
        return false;
    }
    result = nullptr;
    read = list_items.read(items, n, item_sort.pairs(), stop_for_sigint);
    if (read != Read::read) {
        return true;
    }
    if (list_items.all_exact() &&
        tidy::items::spans_more_than_its_length(item_sort.pairs(), count)) {
        switch (item_sort.sort(list_items, algorithm)) {
            case Outcome::sorted:
                // The references may be kept in the list: no collection may run first.
                result = item_sort.result</* WithoutCollecting */ true>(list_items);
                return true;
            case Outcome::stopped:
                return true;                 // with the signal handler's exception, or MemoryError
            case Outcome::no_memory: break;  // the int32 route, which needs less
        }
    }
    if (!values.allocate(count)) {
        result = raise_no_memory();
        return true;
    }
    std::transform(item_sort.pairs(), item_sort.pairs() + count, values.get(),
                   [](const tidy::IndexedInt32& e) { return e.value; });
    return false;
}

// One try at sorting the list: its result, or null with the error set.
// `read` tells how the read of the list ended, which stops for SIGINT only
// when `stop_for_sigint` (retry_after_sigint).
PyObject* sort_list(PyObject* items, int code, Read& read, bool stop_for_sigint) {
    read = Read::refused;  // nothing read yet
    const Py_ssize_t n = PyList_GET_SIZE(items);
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, kListTooLong);
        return nullptr;
    }
    const auto count = static_cast<size_t>(n);
    const auto algorithm = static_cast<Algorithm>(code);
    Values values;
    ListItems list_items;
    if ((algorithm == Algorithm::quick || algorithm == Algorithm::radix) &&
        tidy::items::may_take_item_route(count) &&
        tidy::items::sample_looks_distinct(items, count)) {
        PyObject* result = nullptr;
        if (sorted_as_items(items, algorithm, values, list_items, stop_for_sigint, read, result)) {
            return result;
        }
    }
    if (read != Read::read) {
        if (!values.allocate(count)) {
            return raise_no_memory();
        }
        read = tidy::list::read_int32_items(items, n, values.get(), stop_for_sigint);
        if (read != Read::read) {
            return nullptr;
        }
    }
    // The int32 route runs Python code in its polls: the items' references go first.
    list_items.clear();
    return sort_values(code, values.get(), n);
}

// sort(items, code): positional arguments only, checked as a function that
// takes no keywords and parses its arguments with PyArg_ParseTuple's format
// "Oi" has them checked, in the same order and with the same messages, but
// without the argument tuple that format needs.
PyObject* sort(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
        PyErr_SetString(PyExc_TypeError, "sort() takes no keyword arguments");
        return nullptr;
    }
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "function takes exactly 2 arguments (%zd given)", nargs);
        return nullptr;
    }
    PyObject* const items = args[0];
    int code;
    if (!parse_code(args[1], &code)) {
        return nullptr;
    }
    if (!PyList_Check(items)) {
        PyErr_SetString(PyExc_TypeError, kNotAList);
        return nullptr;
    }
    return tidy::list::retry_after_sigint([&](Read& read, bool stop_for_sigint) {
        return sort_list(items, code, read, stop_for_sigint);
    });
}

// The text signature before "--" gives inspect.signature its two
// positional-only parameters; CPython strips it from __doc__.
PyMethodDef tidylist_methods[] = {
    {.ml_name = "sort",
     .ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sort)),
     .ml_flags = METH_FASTCALL | METH_KEYWORDS,
     .ml_doc = "sort($module, items, code, /)\n--\n\n执行排序算法"},
    {},
};

PyModuleDef tidylist_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "tidylist",
    .m_doc = "用 C++ 实现的排序算法模块",
    .m_size = -1,
    .m_methods = tidylist_methods,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tidylist() {
    return PyModule_Create(&tidylist_module);
}
