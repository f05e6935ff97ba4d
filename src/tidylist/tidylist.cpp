// tidylist: sorts a list of ints by copying it into a native int32 array,
// running one of four algorithms on the array and building a new list.
//
// The module is single-phase and stateless. Every call owns its heap memory
// and the references it takes through RAII owners, so they are released on
// every path. The loops of int32_kernels.hpp neither allocate nor fail: the
// counting and radix sorts below take their scratch memory from the heap
// first, and report when it cannot be had. Every loop is given an interrupt
// that runs Python's signal handlers, so a handler that raises (Ctrl-C)
// stops the call within a few milliseconds or so: the loops run over the
// call's own heap memory, which no Python code can reach, and the result
// list is filled out of the garbage collector's sight.

#include "py_handles.hpp"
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
using tidy::SmallArray;
using tidy::allocate_zeroed_array;
using tidy::items::kStackItems;

using tidy::Outcome;

Outcome finished(bool completed) {
    return completed ? Outcome::sorted : Outcome::stopped;
}

// Sorts a[0..n) by counting each value from the minimum to the maximum, with
// the counters on the heap.
Outcome counting_sort_on_heap(int32_t* a, size_t n) {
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
// stack or the heap.
Outcome radix_sort_on_heap(int32_t* a, size_t n) {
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

// One try at sorting the list: its result, or null with the error set;
// `again` when a SIGINT handler returned while the list was read, which has
// the list read anew, as the handler left it.
PyObject* sort_list(PyObject* items, int code, bool& again) {
    const auto algorithm = static_cast<Algorithm>(code);
    using tidy::list::Read;
    again = false;
    const Py_ssize_t n = PyList_GET_SIZE(items);
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, kListTooLong);
        return nullptr;
    }
    const auto count = static_cast<size_t>(n);
    tidy::items::Values values;
    tidy::list::ListItems list_items;
    Read read = Read::refused;
    if ((algorithm == Algorithm::quick || algorithm == Algorithm::radix) && tidy::items::may_take_item_route(count) &&
        tidy::items::sample_looks_distinct(items, count)) {
        // The item route reads the values with their positions straight away.
        tidy::items::ItemSort item_sort;
        if (item_sort.allocate(count)) {
            read = list_items.read(items, n, item_sort.pairs());
            if (read != Read::read) {
                again = read == Read::interrupted && !tidy::list::sigint_handler_raised();
                return nullptr;
            }
            if (list_items.all_exact() && tidy::items::spans_more_than_its_length(item_sort.pairs(), count)) {
                switch (item_sort.sort(list_items, algorithm)) {
                    case Outcome::sorted:
                        // The references may not be held: no collection may run first.
                        return item_sort.result</* WithoutCollecting */ true>(list_items);
                    case Outcome::stopped:
                        return nullptr;  // with the signal handler's exception, or MemoryError
                    case Outcome::no_memory:
                        break;  // the int32 route, which needs less
                }
            }
            if (!values.allocate(count)) {
                PyErr_SetString(PyExc_MemoryError, tidy::list::kOutOfMemory);
                return nullptr;
            }
            std::transform(item_sort.pairs(), item_sort.pairs() + count, values.get(),
                           [](const tidy::IndexedInt32& e) { return e.value; });
        }
    }
    if (read != Read::read) {
        if (!values.allocate(count)) {
            PyErr_SetString(PyExc_MemoryError, tidy::list::kOutOfMemory);
            return nullptr;
        }
        read = tidy::list::read_int32_items(items, n, values.get());
        if (read != Read::read) {
            again = read == Read::interrupted && !tidy::list::sigint_handler_raised();
            return nullptr;
        }
    }
    // The int32 route runs Python code in its polls: its references go first.
    list_items.clear();
    Outcome outcome = Outcome::sorted;
    switch (algorithm) {
        case Algorithm::bubble:
            outcome = finished(tidy::bubble_sort_int32(values.get(), count, tidy::kOnSignal));
            break;
        case Algorithm::quick:
            outcome = finished(tidy::quick_sort_int32(values.get(), count, tidy::kOnSignal));
            break;
        case Algorithm::counting:
            outcome = counting_sort_on_heap(values.get(), count);
            break;
        case Algorithm::radix:
            outcome = radix_sort_on_heap(values.get(), count);
            break;
        default:
            PyErr_SetString(PyExc_ValueError, tidy::kUnknownSortType);
            return nullptr;
    }
    if (outcome == Outcome::no_memory) {
        PyErr_SetString(PyExc_MemoryError, tidy::list::kOutOfMemory);
        return nullptr;
    }
    if (outcome == Outcome::stopped) {
        return nullptr;  // with the signal handler's exception
    }
    return tidy::list::build_int_list(values.get(), n, tidy::kOnSignal);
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
    bool again = true;
    PyObject* result = nullptr;
    while (again) {
        result = sort_list(items, code, again);
    }
    return result;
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
