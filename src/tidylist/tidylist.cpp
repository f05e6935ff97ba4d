// tidylist: sorts a list of ints by copying it into a native int32 array,
// running one of four algorithms on the array and building a new list.
//
// The module is single-phase and stateless. Every call owns its heap memory
// through unique_ptr, so it is freed on every path; the kernels only report
// whether they could get their scratch memory and never touch Python.

#include "py_handles.hpp"
#include "int32_kernels.hpp"
#include "list_conversion.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kBubbleSort = 0;
constexpr int kQuickSort = 1;
constexpr int kCountingSort = 2;
constexpr int kRadixSort = 3;

constexpr const char kNotAList[] = "参数必须是列表";
constexpr const char kListTooLong[] = "列表过长，元素个数不能超过 2147483647";
constexpr const char kUnknownSortType[] = "未知排序类型";

using tidy::list::HeapArray;
using tidy::list::allocate_array;
using tidy::list::allocate_zeroed_array;

// Sorts array[0..n) by counting each value from the minimum to the maximum.
// False when the count array cannot be had; the array is then unchanged.
bool counting_sort_int32(int32_t* array, int32_t n) {
    if (n == 0) {
        return true;
    }
    const tidy::Int32Range range = tidy::min_max_int32(array, n);
    const uint64_t span = tidy::value_span(range);
    if (span > SIZE_MAX / sizeof(uint32_t)) {
        return false;
    }
    // Counts are at most n < 2^31, so 32 bits hold them.
    HeapArray<uint32_t> counts = allocate_zeroed_array<uint32_t>(static_cast<size_t>(span));
    if (!counts) {
        return false;
    }
    tidy::count_values_int32(array, n, range.min, counts.get());
    tidy::write_counted_int32(array, range.min, counts.get(), span);
    return true;
}

// Sorts array[0..n) by an LSD base-10 radix sort. False when the scratch
// array cannot be had; the array is then unchanged.
bool radix_sort_int32(int32_t* array, int32_t n) {
    if (n < 2) {
        return true;
    }
    HeapArray<int32_t> scratch = allocate_array<int32_t>(n);
    if (!scratch) {
        return false;
    }
    tidy::radix_sort_int32(array, scratch.get(), n);
    return true;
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

    const auto count = static_cast<int32_t>(n);
    bool sorted = true;
    switch (code) {
        case kBubbleSort:
            tidy::bubble_sort_int32(array.get(), static_cast<size_t>(count));
            break;
        case kQuickSort:
            tidy::quick_sort_int32(array.get(), 0, count - 1);
            break;
        case kCountingSort:
            sorted = counting_sort_int32(array.get(), count);
            break;
        case kRadixSort:
            sorted = radix_sort_int32(array.get(), count);
            break;
        default:
            PyErr_SetString(PyExc_ValueError, kUnknownSortType);
            return nullptr;
    }
    if (!sorted) {
        PyErr_SetString(PyExc_MemoryError, tidy::list::kOutOfMemory);
        return nullptr;
    }
    return tidy::list::build_int_list(array.get(), n);
}

PyMethodDef tidylist_methods[] = {
    {"sort", sort, METH_VARARGS, "执行排序算法"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef tidylist_module = {
    PyModuleDef_HEAD_INIT,
    "tidylist",
    "用 C++ 实现的排序算法模块",
    -1,
    tidylist_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tidylist() {
    return PyModule_Create2(&tidylist_module, 1013);
}
