// tidylist: sorts a list of ints by copying it into a native int32 array,
// running one of four algorithms on the array and building a new list. The
// quick and radix sorts of mostly distinct exact ints take the item route
// instead (item_route.hpp): values with their positions, and a result made
// of the list's own ints; so do the radix and counting sorts of a short
// list. Their input found in order, in two ordered runs or ascending but
// for a few items takes the run route (run_route.hpp), whose result is made
// of the list's own ints too.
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
// int32 route, the item and run routes, one try at a sort, sort itself, the module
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
#include "run_route.hpp"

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

// The counting sort's counters for values over `range`, taken and let go
// of again, as a sort that finds its input in order still takes them: a
// span too wide for memory raises MemoryError whatever the order. They are
// not zeroed, which the sort would not need either. False with MemoryError
// set.
bool counters_to_be_had(tidy::Int32Range range) {
    if (tidy::allocate_array<uint32_t>(static_cast<size_t>(tidy::value_span(range)))) {
        return true;
    }
    raise_no_memory();
    return false;
}

// The same for the values of a short list's pairs.
bool counters_to_be_had(const tidy::IndexedInt32* pairs, size_t count) {
    tidy::Int32Range range{};
    tidy::detail::InterruptPoll never({});  // too short to be worth a poll
    static_cast<void>(tidy::detail::min_max_keys(pairs, count, range, never));
    return counters_to_be_had(range);
}

// The values of the item route's pairs, for the int32 route when the item
// route had no memory for its sort. False with MemoryError set.
bool values_of_pairs(const tidy::items::ItemSort& item_sort, size_t count, Values& values) {
    if (!values.allocate(count)) {
        raise_no_memory();
        return false;
    }
    std::transform(item_sort.pairs(), item_sort.pairs() + count, values.get(),
                   [](const tidy::IndexedInt32& e) { return e.value; });
    return true;
}

// The item route's sort by `algorithm` and its result. True when that ends
// the try, with `result` the list or null with the error set (the signal
// handler's exception, or MemoryError); false when the sort's scratch could
// not be had, for the int32 route, which needs less.
bool item_route_result(tidy::items::ItemSort& item_sort, ListItems& list_items, Algorithm algorithm,
                       PyObject*& result) {
    result = nullptr;
    switch (item_sort.sort(list_items, algorithm)) {
        case Outcome::sorted:
            // References kept in the list: no collection may run first.
            result = list_items.held() ? item_sort.result</* WithoutCollecting */ false>(list_items)
                                       : item_sort.result</* WithoutCollecting */ true>(list_items);
            return true;
        case Outcome::stopped: return true;
        case Outcome::no_memory: return false;
    }
    return true;
}

// Reverses the pairs of a short list when they descend, as the run route
// takes a longer list: equal values then keep the reversed order.
void reverse_if_descending(tidy::IndexedInt32* pairs, size_t count) {
    tidy::Order order{};
    tidy::detail::InterruptPoll never({});  // too short to be worth a poll
    if (tidy::detail::find_order(pairs, count, order, never) && order == tidy::Order::descending) {
        std::reverse(pairs, pairs + count);
    }
}

// The radix and counting sorts of at most kSmallSortMax items, which sort
// them by insertion (small_sort.hpp), read as pairs.
bool short_list(Algorithm algorithm, size_t count) {
    return (algorithm == Algorithm::radix || algorithm == Algorithm::counting) && count >= 2 &&
           count <= tidy::detail::kSmallSortMax;
}

// The item route that reads the items with their positions straight away
// (item_route.hpp): the quick sort of mostly distinct values, and the radix
// and counting sorts of a short list. When every item is an exact int and,
// for the quick sort, their values span more values than there are items,
// it sorts them into a result of the list's own ints. True when that ends
// the try, with `result` the list or null with the error set (or with
// `read` interrupted); false when the int32 route goes on, with `values`
// read if `read` says read, else with nothing read (the pairs could not be
// had).
bool sorted_as_items(PyObject* items, Algorithm algorithm, Values& values, ListItems& list_items,
                     bool stop_for_sigint, Read& read, PyObject*& result) {
    const Py_ssize_t n = PyList_GET_SIZE(items);
    const auto count = static_cast<size_t>(n);
    const bool short_one = short_list(algorithm, count);
    tidy::items::ItemSort item_sort;
    if (!item_sort.allocate(count)) {
        return false;
    }
    result = nullptr;
    read = list_items.read(items, n, item_sort.pairs(), stop_for_sigint);
    if (read != Read::read) {
        return true;
    }
    if (algorithm == Algorithm::counting && list_items.all_exact() &&
        !counters_to_be_had(item_sort.pairs(), count)) {
        return true;
    }
    if (list_items.all_exact() &&
        (short_one || tidy::items::spans_more_than_its_length(item_sort.pairs(), count))) {
        if (short_one) {
            // Held at once, in the owner itself, which spares the result
            // the collector's pause; found descending, the pairs are taken
            // reversed, as a longer list is.
            static_cast<void>(list_items.hold());
            reverse_if_descending(item_sort.pairs(), count);
        }
        const Algorithm sort_by = short_one ? Algorithm::radix : algorithm;
        if (item_route_result(item_sort, list_items, sort_by, result)) {
            return true;
        }
    }
    return !values_of_pairs(item_sort, count, values);
}

// The radix or counting sort of items read with their references (all
// exact ints): the run route (run_route.hpp) for values that need no
// sorting passes, and the item route for the radix sort of mostly distinct
// values, each a result of the list's own ints. True when that ends the
// try, with `result` the list or null with the error set (or with `read`
// interrupted); false when neither applies, or the item route had no
// memory, for the int32 route.
bool sorted_as_runs(Algorithm algorithm, Values& values, size_t count, ListItems& list_items,
                    bool stop_for_sigint, Read& read, PyObject*& result) {
    result = nullptr;
    tidy::runs::RunRoute route;
    route.stop_for_sigint(stop_for_sigint);
    bool interrupted = !route.look(values.get(), count);
    if (!interrupted && route.answers() && algorithm == Algorithm::counting) {
        const int32_t first = values.get()[0];
        const int32_t last = values.get()[count - 1];
        tidy::Int32Range range = {std::min(first, last), std::max(first, last)};
        interrupted = !route.in_order() &&
                      !tidy::min_max_int32(values.get(), count, range, route.interrupt());
        if (!interrupted && !counters_to_be_had(range)) {
            return true;
        }
    }
    if (!interrupted && route.answers()) {
        values.give_back(count);  // the result holds the items, and needs the room
        // References kept in the list: no collection may run first.
        result = route.result</* WithoutCollecting */ true>(list_items, interrupted);
        if (!interrupted) {
            return true;
        }
    }
    if (interrupted) {
        list_items.clear();  // before the handler runs
        read = Read::interrupted;
        return true;
    }
    if (algorithm != Algorithm::radix || !tidy::items::may_take_item_route(count) ||
        !tidy::items::spans_more_than_its_length(values.get(), count)) {
        return false;
    }
    tidy::items::ItemSort item_sort;
    if (!item_sort.allocate(count)) {
        return false;
    }
    tidy::list::index_values(values.get(), count, item_sort.pairs());
    values.give_back(count);  // the pairs hold them now, beside their scratch
    if (item_route_result(item_sort, list_items, algorithm, result)) {
        return true;
    }
    if (!values_of_pairs(item_sort, count, values)) {
        result = nullptr;
        return true;
    }
    return false;
}

// Whether the int32 route reads the items' references with their values,
// for the run route and the radix sort's item route: the radix and counting
// sorts of values that look mostly distinct, the counting sort's only when
// they start in order, which no other route of its own ints would take.
// Repeating values take new ints, one for each run of equal ones, which
// costs less than the items' release.
bool reads_own_items(PyObject* items, Algorithm algorithm, size_t count) {
    return (algorithm == Algorithm::radix ||
            (algorithm == Algorithm::counting && tidy::runs::prefix_looks_ordered(items, count))) &&
           count >= 2 && tidy::items::sample_looks_distinct(items, count);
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
    PyObject* result = nullptr;
    if (short_list(algorithm, count) ||
        (algorithm == Algorithm::quick && tidy::items::may_take_item_route(count) &&
         tidy::items::sample_looks_distinct(items, count))) {
        if (sorted_as_items(items, algorithm, values, list_items, stop_for_sigint, read, result)) {
            return result;
        }
    }
    if (read != Read::read) {
        if (!values.allocate(count)) {
            return raise_no_memory();
        }
        // All references where the item route may follow, else only while
        // the values are in order, for the run route.
        const bool own_items = reads_own_items(items, algorithm, count);
        const auto keep = tidy::items::may_take_item_route(count) ? ListItems::Keep::all
                                                                  : ListItems::Keep::while_ordered;
        read = own_items ? list_items.read(items, n, values.get(), stop_for_sigint, keep)
                         : tidy::list::read_int32_items(items, n, values.get(), stop_for_sigint);
        if (read != Read::read) {
            return nullptr;
        }
        if (own_items && list_items.all_exact() &&
            sorted_as_runs(algorithm, values, count, list_items, stop_for_sigint, read, result)) {
            return result;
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
