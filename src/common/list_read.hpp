// Reading the items of a Python list into native int32 memory: ints by
// value, straight from the list's storage, so that no method of a list or
// int subclass runs; and the messages of an item that cannot be read.
//
// Shared by tidylist's sort, tidyarray's read of the list's own values and
// the benchmark's conversion floor, so the floor measures exactly the read
// that sort pays for.
#pragma once

#include "interrupt.hpp"
#include "py_handles.hpp"
#include "route_thresholds.hpp"

#include <climits>
#include <cstdint>

namespace tidy::list {

// The messages of an item that cannot be read, and of memory for the items'
// values (or their references) that cannot be had.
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
    const uint64_t magnitude = low | high << PyLong_SHIFT;   // below 2^60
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

// How a read of a list's items ended.
enum class Read {
    read,         // every item is read
    refused,      // an item could not be read: its error is set (for reads of
                  // exact ints only, nothing is set)
    interrupted,  // SIGINT arrived meanwhile: nothing is set, and the caller
                  // lets go of what it read and has the signal handled
                  // (retry_after_sigint)
};

// A call reads its list again at most this many times after a SIGINT
// handler that returned.
inline constexpr int kMostRereads = 3;

// After a read that stopped for SIGINT: gives the signal back to Python and
// has its handler run. True when the handler raised (Ctrl-C's
// KeyboardInterrupt), its exception set; false when it returned: the list,
// which it may have changed, is then read again from the start. The read
// looks for SIGINT alone and without running Python code
// (PyOS_InterruptOccurred), so any other signal is handled at the sort's
// first poll as before; and in the main thread only, where Python runs
// signal handlers.
inline bool sigint_handler_raised() {
    PyErr_SetInterrupt();
    return PyErr_CheckSignals() != 0;
}

// The interrupt of a loop that, like the read, only looks for SIGINT and
// runs no Python code: stopped, its caller lets go of what it holds and
// calls sigint_handler_raised().
inline constexpr Interrupt kOnSigint = {[](void*) { return PyOS_InterruptOccurred() != 0; },
                                        nullptr};

// Makes `attempt` again for as long as its read of a list stopped for SIGINT
// and the signal's handler returned: the handler may have changed the list,
// which the next attempt reads anew, as the handler left it.
// attempt(read, stop_for_sigint) reads the list, stopping for SIGINT when
// `stop_for_sigint`, sets `read` to how its read ended, and has let go of
// what it read when it returns. The result of the last attempt is returned;
// when a handler raised, its exception is set and `read` said interrupted.
// After kMostRereads handlers have returned, the read no longer stops for
// SIGINT, so that a stream of signals whose handler returns cannot keep the
// call from its end: a SIGINT then waits for the sort's first poll after
// the read, as any other signal does.
template <class Attempt>
auto retry_after_sigint(Attempt&& attempt) {
    for (int rereads = 0;; ++rereads) {
        Read read = Read::read;
        auto result = attempt(read, rereads < kMostRereads);
        if (read != Read::interrupted || sigint_handler_raised()) {
            return result;
        }
    }
}

namespace detail {

// Reads the n items of list, handing each value to store(i, value) and then
// calling on_item(item, exact, value), exact telling whether the item is
// an exact int. With ExactOnly, anything but an exact int within int32 refuses the
// read with no error set; otherwise an int subclass is read by value, and
// any other item, or an int beyond int32, refuses it with the item's
// TypeError or OverflowError set. Looks for SIGINT after each kReadBlock
// items when `stop_for_sigint`. Nothing is called that could run Python
// code, so the list cannot change while it is read.
template <bool ExactOnly, class Store, class OnItem>
inline Read read_items_with(PyObject* list, Py_ssize_t n, bool stop_for_sigint, Store&& store,
                            OnItem&& on_item) {
    PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
    for (Py_ssize_t start = 0; start < n; start += kReadBlock) {
        if (start > 0 && stop_for_sigint && sigint_arrived()) {
            return Read::interrupted;
        }
        const Py_ssize_t end = n - start < kReadBlock ? n : start + kReadBlock;
        for (Py_ssize_t i = start; i < end; ++i) {
            if (i + kReadAhead < n) {
                __builtin_prefetch(items[i + kReadAhead]);
            }
            PyObject* item = items[i];
            const bool exact = PyLong_CheckExact(item);
            if (ExactOnly && !exact) {
                return Read::refused;
            }
            long value;
            if (!exact || !read_small_exact_int(item, &value)) {
                if (!ExactOnly && !PyLong_Check(item)) {
                    PyErr_SetString(PyExc_TypeError, kItemNotAnInt);
                    return Read::refused;
                }
                int overflow;  // an int raises nothing here
                value = PyLong_AsLongAndOverflow(item, &overflow);
                if (overflow != 0) {
                    value = LONG_MAX;  // beyond long, so beyond int32 as well
                }
            }
            if (value < INT32_MIN || value > INT32_MAX) {
                if (!ExactOnly) {
                    PyErr_SetString(PyExc_OverflowError, kItemOutOfRange);
                }
                return Read::refused;
            }
            store(i, static_cast<int32_t>(value));
            on_item(item, exact, static_cast<int32_t>(value));
        }
    }
    return Read::read;
}

}  // namespace detail

// Copies the n items of list into out[0..n): ints by value, straight from
// the list's storage, so that no method of a list or int subclass runs.
// refused with the item's TypeError or OverflowError set; interrupted only
// when `stop_for_sigint` (retry_after_sigint).
inline Read read_int32_items(PyObject* list, Py_ssize_t n, int32_t* out,
                             bool stop_for_sigint = true) {
    return detail::read_items_with<false>(
        list, n, stop_for_sigint, [out](Py_ssize_t i, int32_t value) { out[i] = value; },
        [](PyObject*, bool, int32_t) {});
}

// Copies the items of list into `out`, which has room for all of them, when
// every item is an exact int within int32; refused, with no error set, at
// the first item that is not (an int subclass, bool included, an int beyond
// int32, or any other object), `out` then partly written.
inline Read read_exact_int32_items(PyObject* list, int32_t* out, bool stop_for_sigint = true) {
    return detail::read_items_with<true>(
        list, PyList_GET_SIZE(list), stop_for_sigint,
        [out](Py_ssize_t i, int32_t value) { out[i] = value; }, [](PyObject*, bool, int32_t) {});
}

}  // namespace tidy::list
