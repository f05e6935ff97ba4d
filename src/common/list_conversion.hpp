// Moving the items of a Python list into a native int32 array and back, or
// into values with their positions and back into a list of the same ints.
//
// Shared by tidylist's sort and by the benchmark's conversion floor, so the
// floor measures exactly the conversion that sort pays for.
#pragma once

#include "heap_array.hpp"
#include "int32_kernels.hpp"
#include "py_handles.hpp"

#include <climits>
#include <cstdint>
#include <utility>

namespace tidy::list {

inline constexpr const char kItemNotAnInt[] = "列表元素必须是整数";
inline constexpr const char kItemOutOfRange[] = "列表元素超出 32 位有符号整数范围";
inline constexpr const char kOutOfMemory[] = "内存分配失败";

namespace detail {

// Reads the value of an exact int of at most two 30-bit digits (below 2^60
// in magnitude) straight from its digits, which skips the checks and the
// call of PyLong_AsLongAndOverflow on every item. False for any other int,
// and on interpreters or digit sizes whose layout is not known here: those
// are read through the C API. The digit count and sign live in ob_size up
// to 3.11, and in lv_tag (sign in the low bits, count above them) from 3.12.
inline bool read_small_exact_int(PyObject* item, long* value) {
#if PyLong_SHIFT == 30 && PY_VERSION_HEX < 0x030E0000
    const auto* number = reinterpret_cast<const PyLongObject*>(item);
#if PY_VERSION_HEX >= 0x030C0000
    const uintptr_t tag = number->long_value.lv_tag;
    const uintptr_t digit_count = tag >> _PyLong_NON_SIZE_BITS;
    const bool negative = (tag & _PyLong_SIGN_MASK) == 2;
    const digit* digits = number->long_value.ob_digit;
#else
    const Py_ssize_t size = Py_SIZE(item);
    const size_t digit_count = static_cast<size_t>(size < 0 ? -size : size);
    const bool negative = size < 0;
    const digit* digits = number->ob_digit;
#endif
    if (digit_count > 2) {
        return false;
    }
    if (digit_count == 0) {
        // A zero made outside the small-int cache may have no digit at all
        // (3.10 and 3.11 allocate none), so nothing is read.
        *value = 0;
        return true;
    }
    // Signs and one or two digits come mixed in any order, so they are
    // applied by masks, not branches; digits[1] is read only when there are two.
    const uint64_t low = digits[0];
    const uint64_t high = digits[digit_count >> 1] & -static_cast<uint64_t>(digit_count == 2);
    const uint64_t magnitude = low | high << PyLong_SHIFT;  // below 2^60
    const uint64_t sign = -static_cast<uint64_t>(negative);  // all ones when negative
    *value = static_cast<long>((magnitude ^ sign) - sign);
    return true;
#else
    (void)item;
    (void)value;
    return false;
#endif
}

}  // namespace detail

// The read asks for the int object this many items ahead to be brought into
// the cache. Ints of a shuffled or long-lived list lie anywhere in memory,
// and waiting for each one in turn is most of the read's cost; 16 was the
// best of 8 to 64 on 10^6 shuffled items (8 and 32 were slower).
inline constexpr Py_ssize_t kReadAhead = 16;
// The same for the slots of a gather in sorted order, which lie anywhere in
// an array of n pointers.
inline constexpr Py_ssize_t kGatherAhead = 64;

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
        if (i + kReadAhead < n) {
            __builtin_prefetch(items[i + kReadAhead]);
        }
        PyObject* item = items[i];
        long value;
        if (!PyLong_CheckExact(item) || !detail::read_small_exact_int(item, &value)) {
            if (!PyLong_Check(item)) {
                PyErr_SetString(PyExc_TypeError, kItemNotAnInt);
                return nullptr;
            }
            int overflow;
            value = PyLong_AsLongAndOverflow(item, &overflow);
            if (overflow != 0) {
                value = LONG_MAX;  // beyond long, so beyond int32 as well
            }
        }
        if (value < INT32_MIN || value > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, kItemOutOfRange);
            return nullptr;
        }
        out[i] = static_cast<int32_t>(value);
    }
    return array;
}

// Copies the items of list into `out`, which has room for all of them, when
// every item is an exact int within int32, and returns true. Returns false,
// with no error set, at the first item that is not (an int subclass, bool
// included, an int beyond int32, or any other object); `out` is then partly
// written. Nothing is called that could run Python code, so the list cannot
// change while it is read.
inline bool read_exact_int32_items(PyObject* list, int32_t* out) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i + kReadAhead < n) {
            __builtin_prefetch(items[i + kReadAhead]);
        }
        PyObject* item = items[i];
        if (!PyLong_CheckExact(item)) {
            return false;
        }
        long value;
        if (!detail::read_small_exact_int(item, &value)) {
            int overflow;  // an exact int raises nothing here
            value = PyLong_AsLongAndOverflow(item, &overflow);
            if (overflow != 0) {
                return false;
            }
        }
        if (value < INT32_MIN || value > INT32_MAX) {
            return false;
        }
        out[i] = static_cast<int32_t>(value);
    }
    return true;
}

// A new list of n ints, built at its final length. An item equal to the one
// before it is the same int object, so a run of equal values in a sorted
// array costs one new int and no allocation per repeat.
inline PyObject* build_int_list(const int32_t* values, Py_ssize_t n) {
    Ref list(PyList_New(n));
    if (!list) {
        return nullptr;
    }
    PyObject* previous = nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item;
        if (i > 0 && values[i] == values[i - 1]) {
            item = Py_NewRef(previous);
        } else {
            item = PyLong_FromLong(values[i]);
            if (!item) {
                return nullptr;  // the partly filled list is released by its owner
            }
        }
        PyList_SET_ITEM(list.get(), i, item);
        previous = item;
    }
    return list.release();
}

// One strong reference per item of a list, in list order: the item itself
// when it is an exact int, a new int of its value otherwise (an int
// subclass, bool included), so that a result can hold the very objects
// while Python code run by a poll changes or empties the list. The owner
// releases every reference it still holds.
class ItemRefs {
public:
    ItemRefs() = default;
    ItemRefs(const ItemRefs&) = delete;
    ItemRefs& operator=(const ItemRefs&) = delete;
    ~ItemRefs() {
        PyObject* const* refs = refs_.get();
        for (Py_ssize_t i = 0; i < held_; ++i) {
            Py_DECREF(refs[i]);
        }
    }

    // Takes them from the n items of list, whose values were read into
    // values[0..n) with no Python code run since. False, with no error set,
    // when the memory cannot be had. Only once per owner.
    bool take(PyObject* list, const int32_t* values, Py_ssize_t n) {
        refs_ = allocate_array<PyObject*>(static_cast<size_t>(n));
        if (!refs_) {
            return false;
        }
        PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
        PyObject** refs = refs_.get();
        for (; held_ < n; ++held_) {
            const Py_ssize_t i = held_;
            if (i + kReadAhead < n) {
                __builtin_prefetch(items[i + kReadAhead], 1);
            }
            PyObject* item = items[i];
            refs[i] = PyLong_CheckExact(item) ? Py_NewRef(item) : PyLong_FromLong(values[i]);
            if (!refs[i]) {
                PyErr_Clear();
                return false;
            }
        }
        return true;
    }

    // Item i's reference, still owned here.
    PyObject* operator[](uint32_t i) const { return refs_[i]; }

    // Where item i's reference is kept, for a prefetch.
    const void* slot(uint32_t i) const { return refs_.get() + i; }

    // Every reference has been handed over to a new owner.
    void handed_over() { held_ = 0; }

private:
    HeapArray<PyObject*> refs_;
    Py_ssize_t held_ = 0;
};

// Values with their positions, read from values[0..n).
inline HeapArray<IndexedInt32> index_values(const int32_t* values, size_t n) {
    HeapArray<IndexedInt32> indexed = allocate_array<IndexedInt32>(n);
    if (indexed) {
        for (size_t i = 0; i < n; ++i) {
            indexed[i] = {values[i], static_cast<uint32_t>(i)};
        }
    }
    return indexed;
}

// A new list of the items in the order of sorted, each element naming the
// position of its item; the references of refs move into the list.
inline PyObject* build_list_of_items(const IndexedInt32* sorted, Py_ssize_t n, ItemRefs& refs) {
    PyObject* list = PyList_New(n);
    if (!list) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i + kGatherAhead < n) {
            __builtin_prefetch(refs.slot(sorted[i + kGatherAhead].index));
        }
        PyList_SET_ITEM(list, i, refs[sorted[i].index]);
    }
    refs.handed_over();
    return list;
}

}  // namespace tidy::list
