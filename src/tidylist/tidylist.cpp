// tidylist: sorts a list of ints by copying it into a native int32 array,
// running one of four algorithms on the array and building a new list.
//
// The module is single-phase and stateless. Every call owns its heap memory
// and the references it takes through RAII owners, so they are released on
// every path. The loops of
// int32_kernels.hpp neither allocate nor fail: the counting and radix sorts
// below take their scratch memory from the heap first, and report when it
// cannot be had. Every loop is given tidy::kOnSignal, so a signal handler
// that raises (Ctrl-C) stops the call within a millisecond or so: the loops
// run over the call's own heap memory, which no Python code can reach.

#include "py_handles.hpp"
#include "heap_array.hpp"
#include "int32_kernels.hpp"
#include "list_conversion.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr int kBubbleSort = 0;
constexpr int kQuickSort = 1;
constexpr int kCountingSort = 2;
constexpr int kRadixSort = 3;

constexpr const char kNotAList[] = "参数必须是列表";
constexpr const char kListTooLong[] = "列表过长，元素个数不能超过 2147483647";
constexpr const char kUnknownSortType[] = "未知排序类型";

using tidy::HeapArray;
using tidy::allocate_array;
using tidy::allocate_zeroed_array;

// How a sort of the heap array ended.
enum class Outcome {
    sorted,
    no_memory,    // its scratch memory could not be had; nothing is set
    interrupted,  // a signal handler raised; its exception is set
};

Outcome finished(bool completed) {
    return completed ? Outcome::sorted : Outcome::interrupted;
}

// Sorts a[0..n) by counting each value from the minimum to the maximum, with
// the counters on the heap.
Outcome counting_sort_on_heap(int32_t* a, size_t n) {
    if (n == 0) {
        return Outcome::sorted;
    }
    tidy::Int32Range range{};
    if (!tidy::min_max_int32(a, n, range, tidy::kOnSignal)) {
        return Outcome::interrupted;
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
// heap.
Outcome radix_sort_on_heap(int32_t* a, size_t n) {
    if (n < 2) {
        return Outcome::sorted;
    }
    HeapArray<int32_t> scratch = allocate_array<int32_t>(n);
    if (!scratch) {
        return Outcome::no_memory;
    }
    return finished(tidy::radix_sort_int32(a, scratch.get(), n, tidy::kOnSignal));
}

// The quick and radix sorts of mostly distinct values sort the values with
// their positions, and fill the result with the input's own int objects: a
// new int per item, and the fresh heap pages under them, cost more than the
// wider elements and the gather. Where values repeat, the int32 route is
// faster (its result shares one new int among equal neighbours, so a
// repeated value costs next to nothing) and needs less memory.
struct ItemRoute {
    HeapArray<tidy::IndexedInt32> indexed;
    HeapArray<tidy::IndexedInt32> scratch;  // radix sort only
    tidy::list::ItemRefs refs;
};

// The memory of the item route and one reference per item of the list (its
// n items were read into values just before, with no Python code run since).
// False when any of it cannot be had: the int32 route needs less.
bool prepare_item_route(ItemRoute& route, PyObject* list, const int32_t* values, size_t n, bool radix) {
    route.indexed = tidy::list::index_values(values, n);
    if (!route.indexed) {
        return false;
    }
    if (radix) {
        route.scratch = allocate_array<tidy::IndexedInt32>(n);
        if (!route.scratch) {
            return false;
        }
    }
    return route.refs.take(list, values, static_cast<Py_ssize_t>(n));
}

PyObject* sort_by_item_route(ItemRoute& route, size_t n, bool radix) {
    const bool completed =
        radix ? tidy::radix_sort_indexed_int32(route.indexed.get(), route.scratch.get(), n, tidy::kOnSignal)
              : tidy::quick_sort_indexed_int32(route.indexed.get(), n, tidy::kOnSignal);
    route.scratch.reset();
    if (!completed) {
        return nullptr;  // with the signal handler's exception
    }
    return tidy::list::build_list_of_items(route.indexed.get(), static_cast<Py_ssize_t>(n), route.refs);
}

// From this many values on, repeats are looked for in a sample of
// kRepeatSample of them, evenly spaced; below it the span alone decides.
inline constexpr size_t kSampleFrom = size_t{1} << 14;
inline constexpr size_t kRepeatSample = 4096;

// Whether values[0..n) look mostly distinct: they span more values than
// there are items and, for long arrays, a sample shows few repeats. In a
// sample of m of the n values, about m^2 q / 2 pairs are equal, q being the
// chance that two items hold the same value: (k - 1) / n when every value
// occurs k times, 1 / span for values drawn at random from a span. The item
// route pays while q stays below about 1.5 / n (measured at n = 10^6 against
// the int32 route: 0.91 of its time on random values over a span of n,
// q = 1 / n; 1.05 over a span of n / 2, q = 2 / n; 1.1 to 1.3 on 4096
// values repeated, q = 1 / 4096).
bool mostly_distinct(const int32_t* values, size_t n) {
    if (n < 2) {
        return false;
    }
    tidy::Int32Range range{};
    // Given no interrupt, the search is not polled and cannot stop, like the
    // read of the list just before it, which costs several times as much.
    static_cast<void>(tidy::min_max_int32(values, n, range));
    if (tidy::value_span(range) <= n) {
        return false;
    }
    if (n < kSampleFrom) {
        return true;
    }
    int32_t sample[kRepeatSample];
    for (size_t i = 0; i < kRepeatSample; ++i) {
        sample[i] = values[i * (n / kRepeatSample)];
    }
    std::sort(sample, sample + kRepeatSample);
    size_t equal_pairs = 0;
    for (size_t i = 1; i < kRepeatSample; ++i) {
        equal_pairs += sample[i] == sample[i - 1];
    }
    // At most m^2 (1.5 / n) / 2 equal pairs.
    return 4 * equal_pairs * n <= 3 * kRepeatSample * kRepeatSample;
}

PyObject* sort(PyObject*, PyObject* args) {
    PyObject* items;
    int code;
    if (!PyArg_ParseTuple(args, "Oi", &items, &code)) {
        return nullptr;
    }
    if (!PyList_Check(items)) {
        PyErr_SetString(PyExc_TypeError, kNotAList);
        return nullptr;
    }
    const Py_ssize_t n = PyList_GET_SIZE(items);
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, kListTooLong);
        return nullptr;
    }
    HeapArray<int32_t> array = tidy::list::read_int32_items(items, n);
    if (!array) {
        return nullptr;
    }

    const auto count = static_cast<size_t>(n);
    if ((code == kQuickSort || code == kRadixSort) && mostly_distinct(array.get(), count)) {
        const bool radix = code == kRadixSort;
        ItemRoute route;
        if (prepare_item_route(route, items, array.get(), count, radix)) {
            array.reset();
            return sort_by_item_route(route, count, radix);
        }
    }
    Outcome outcome = Outcome::sorted;
    switch (code) {
        case kBubbleSort:
            outcome = finished(tidy::bubble_sort_int32(array.get(), count, tidy::kOnSignal));
            break;
        case kQuickSort:
            outcome = finished(tidy::quick_sort_int32(array.get(), count, tidy::kOnSignal));
            break;
        case kCountingSort:
            outcome = counting_sort_on_heap(array.get(), count);
            break;
        case kRadixSort:
            outcome = radix_sort_on_heap(array.get(), count);
            break;
        default:
            PyErr_SetString(PyExc_ValueError, kUnknownSortType);
            return nullptr;
    }
    if (outcome == Outcome::no_memory) {
        PyErr_SetString(PyExc_MemoryError, tidy::list::kOutOfMemory);
        return nullptr;
    }
    if (outcome == Outcome::interrupted) {
        return nullptr;  // with the signal handler's exception
    }
    return tidy::list::build_int_list(array.get(), n);
}

PyMethodDef tidylist_methods[] = {
    {.ml_name = "sort", .ml_meth = sort, .ml_flags = METH_VARARGS, .ml_doc = "执行排序算法"},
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
