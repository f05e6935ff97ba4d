// Moving the items of a Python list into a native int32 array and back.
//
// Shared by tidylist's sort and by the benchmark's conversion floor, so the
// floor measures exactly the conversion that sort pays for.
#pragma once

#include "heap_array.hpp"
#include "py_handles.hpp"

#include <cstdint>

namespace tidy::list {

inline constexpr const char kItemNotAnInt[] = "列表元素必须是整数";
inline constexpr const char kItemOutOfRange[] = "列表元素超出 32 位有符号整数范围";
inline constexpr const char kOutOfMemory[] = "内存分配失败";

// Copies the n items of list into a new int32 array. Items are read straight
// from the list's storage and ints by value, so no method of a list or int
// subclass runs and the list cannot change while it is read.
inline HeapArray<int32_t> read_int32_items(PyObject* list, Py_ssize_t n) {
    HeapArray<int32_t> array = allocate_array<int32_t>(static_cast<size_t>(n));
    if (!array) {
        PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        return nullptr;
    }
    PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
    int32_t* out = array.get();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = items[i];
        if (!PyLong_Check(item)) {
            PyErr_SetString(PyExc_TypeError, kItemNotAnInt);
            return nullptr;
        }
        int overflow;
        const long value = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, kItemOutOfRange);
            return nullptr;
        }
        out[i] = static_cast<int32_t>(value);
    }
    return array;
}

// A new list of n ints, built at its final length.
inline PyObject* build_int_list(const int32_t* values, Py_ssize_t n) {
    Ref list(PyList_New(n));
    if (!list) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyLong_FromLong(values[i]);
        if (!item) {
            return nullptr;  // the partly filled list is released by its owner
        }
        PyList_SET_ITEM(list.get(), i, item);
    }
    return list.release();
}

}  // namespace tidy::list
