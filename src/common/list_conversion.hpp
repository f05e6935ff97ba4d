// Moving the items of a Python list into a native int32 array and back, or
// into values with their positions and back into a list of the same ints.
//
// Shared by tidylist's sort, tidyarray's native routes and the benchmark's
// conversion floor, so the floor measures exactly the conversion that sort
// pays for.
//
// A result list is filled while the garbage collector does not track it, so
// that no Python code that runs meanwhile (a signal handler's, in a poll)
// can reach it half-filled. One made of the input's own items is also made
// with the collector off, so that no Python code runs between the read of
// the list and the result taken from it.
#pragma once

#include "heap_array.hpp"
#include "int32_kernels.hpp"
#include "py_handles.hpp"
#include "route_thresholds.hpp"

#include <algorithm>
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

// How a read of a list's items ended.
enum class Read {
    read,         // every item is read
    refused,      // an item could not be read: its error is set (for reads of
                  // exact ints only, nothing is set)
    interrupted,  // SIGINT arrived meanwhile: nothing is set, and the caller
                  // lets go of what it read and calls sigint_handler_raised()
};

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

namespace detail {

// Reads the n items of list, handing each value to store(i, value) and then
// calling on_item(item, exact), exact telling whether the item is an exact
// int. With ExactOnly, anything but an exact int within int32 refuses the
// read with no error set; otherwise an int subclass is read by value, and
// any other item, or an int beyond int32, refuses it with the item's
// TypeError or OverflowError set. Looks for SIGINT after each kReadBlock
// items. Nothing is called that could run Python code, so the list cannot
// change while it is read.
template <bool ExactOnly, class Store, class OnItem>
inline Read read_items_with(PyObject* list, Py_ssize_t n, Store&& store, OnItem&& on_item) {
    PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
    for (Py_ssize_t start = 0; start < n; start += kReadBlock) {
        if (start > 0 && PyOS_InterruptOccurred()) {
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
            on_item(item, exact);
        }
    }
    return Read::read;
}

}  // namespace detail

// Copies the n items of list into out[0..n): ints by value, straight from
// the list's storage, so that no method of a list or int subclass runs.
// refused with the item's TypeError or OverflowError set.
inline Read read_int32_items(PyObject* list, Py_ssize_t n, int32_t* out) {
    return detail::read_items_with<false>(
        list, n, [out](Py_ssize_t i, int32_t value) { out[i] = value; }, [](PyObject*, bool) {});
}

// Copies the items of list into `out`, which has room for all of them, when
// every item is an exact int within int32; refused, with no error set, at
// the first item that is not (an int subclass, bool included, an int beyond
// int32, or any other object), `out` then partly written.
inline Read read_exact_int32_items(PyObject* list, int32_t* out) {
    return detail::read_items_with<true>(
        list, PyList_GET_SIZE(list), [out](Py_ssize_t i, int32_t value) { out[i] = value; },
        [](PyObject*, bool) {});
}

// A result list in the making: the list object, untracked by the garbage
// collector, and its storage for n items from Python's allocator, which
// push() fills in order. It is not zero-filled first, as PyList_New's is:
// the list counts only the items pushed, so nothing reads a slot before it
// is filled. whole() hands the list over tracked, with all n items; an
// owner dropped before then releases the list and the items pushed so far.
class ResultList {
public:
    // A list for n items, made with the collector off when
    // `without_collecting`, so that making it runs no Python code (a
    // collection that the new list could start runs finalizers, which may
    // change any list). Tests false, with MemoryError set, when it cannot be
    // had. (PyGC_Disable is new in 3.10: only tidylist, which needs it,
    // links it, and tidyarray still loads far enough into another
    // interpreter to warn about the version.)
    template <bool WithoutCollecting>
    static ResultList make(Py_ssize_t n) {
        if constexpr (WithoutCollecting) {
            const int collector_was_on = PyGC_Disable();
            ResultList result(n);
            if (collector_was_on) {
                PyGC_Enable();
            }
            return result;
        } else {
            return ResultList(n);
        }
    }

    ResultList(ResultList&& other) noexcept
        : list_(std::exchange(other.list_, nullptr)), pushed_(other.pushed_) {}
    ResultList(const ResultList&) = delete;
    ResultList& operator=(const ResultList&) = delete;
    ResultList& operator=(ResultList&&) = delete;
    ~ResultList() {
        if (list_) {
            Py_SET_SIZE(list_, pushed_);
            Py_DECREF(list_);
        }
    }

    explicit operator bool() const noexcept { return list_ != nullptr; }

    // Takes over `item`'s reference into the next slot.
    void push(PyObject* item) noexcept { list_->ob_item[pushed_++] = item; }

    // The list of all n items, tracked. Only once n have been pushed.
    PyObject* whole() noexcept {
        Py_SET_SIZE(list_, pushed_);
        PyObject_GC_Track(list_);
        return reinterpret_cast<PyObject*>(std::exchange(list_, nullptr));
    }

private:
    explicit ResultList(Py_ssize_t n) {
        PyObject* list = PyList_New(0);
        if (!list) {
            return;
        }
        PyObject_GC_UnTrack(list);
        list_ = reinterpret_cast<PyListObject*>(list);
        if (n == 0) {
            return;
        }
        auto** storage = static_cast<PyObject**>(
            static_cast<size_t>(n) <= PY_SSIZE_T_MAX / sizeof(PyObject*) ? PyMem_Malloc(static_cast<size_t>(n) * sizeof(PyObject*))
                                                                          : nullptr);
        if (!storage) {
            Py_CLEAR(list_);
            PyErr_NoMemory();
            return;
        }
        advise_huge_pages(storage, static_cast<size_t>(n) * sizeof(PyObject*));
        list_->ob_item = storage;
        list_->allocated = n;
    }

    PyListObject* list_ = nullptr;
    Py_ssize_t pushed_ = 0;
};

// A new list of n ints, built at its final length. An item equal to the one
// before it is the same int object, so a run of equal values in a sorted
// array costs one new int and no allocation per repeat. The interrupt is
// asked once per kPollWork items; stopped, the list is dropped.
inline PyObject* build_int_list(const int32_t* values, Py_ssize_t n, const Interrupt& interrupt = {}) {
    ResultList list = ResultList::make<false>(n);
    if (!list) {
        return nullptr;
    }
    tidy::detail::InterruptPoll poll(interrupt);
    constexpr auto kBlock = static_cast<Py_ssize_t>(tidy::detail::kPollWork);
    PyObject* previous = nullptr;
    for (Py_ssize_t start = 0; start < n; start += kBlock) {
        const Py_ssize_t end = n - start < kBlock ? n : start + kBlock;
        for (Py_ssize_t i = start; i < end; ++i) {
            PyObject* item;
            if (i > 0 && values[i] == values[i - 1]) {
                item = Py_NewRef(previous);
            } else {
                item = PyLong_FromLong(values[i]);
                if (!item) {
                    return nullptr;  // the partly filled list is released by its owner
                }
            }
            list.push(item);
            previous = item;
        }
        if (poll.charge(static_cast<size_t>(end - start))) {
            return nullptr;
        }
    }
    return list.whole();
}

// The items of a list, for a result made of the very int objects, when
// every item is an exact int. read() takes a strong reference to each item
// as it reads it (the object is in the cache then), without noting it
// anywhere: as long as no Python code runs, the list itself says which
// objects they are. Before any code runs that could change the list, hold()
// copies them into an array of its own; a result takes them over from
// either. The owner releases every reference it still has.
//
// So the owner must not outlive a point where Python code runs with the
// references unheld: before such a point, hold() them, or release() them
// (a call that sorts without the items).
class ListItems {
public:
    ListItems() = default;
    ListItems(const ListItems&) = delete;
    ListItems& operator=(const ListItems&) = delete;
    ~ListItems() { release(); }

    // Copies the n items of list into values[0..n) as read_int32_items()
    // does, taking a reference to every item while all are exact ints; at
    // the first that is not (an int subclass, bool included), the references
    // taken go back and all_exact() says false. A read that ends otherwise
    // than read keeps no reference.
    Read read(PyObject* list, Py_ssize_t n, int32_t* values) {
        return read_with<false>(list, n, [values](Py_ssize_t i, int32_t value) { values[i] = value; });
    }

    // The same into values with their positions, indexed[0..n).
    Read read(PyObject* list, Py_ssize_t n, IndexedInt32* indexed) {
        return read_with<false>(list, n, [indexed](Py_ssize_t i, int32_t value) {
            indexed[i] = {value, static_cast<uint32_t>(i)};
        });
    }

    // The same for a list whose items are all exact ints within int32, as
    // read_exact_int32_items() reads them.
    Read read_exact(PyObject* list, int32_t* values) {
        return read_with<true>(list, PyList_GET_SIZE(list),
                               [values](Py_ssize_t i, int32_t value) { values[i] = value; });
    }

    // Whether every item read was an exact int, and so has its reference.
    bool all_exact() const noexcept { return all_exact_; }

    // Whether the references are in an array of their own.
    bool held() const noexcept { return static_cast<bool>(refs_); }

    // Copies the references taken into an array of their own, while the list
    // is as it was read. False with MemoryError set.
    bool hold() {
        refs_ = allocate_array<PyObject*>(static_cast<size_t>(n_));
        if (!refs_) {
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
            return false;
        }
        std::copy(items_, items_ + n_, refs_.get());
        unheld_ = 0;
        held_ = n_;
        return true;
    }

    // Lets go of every reference still had (the unheld ones only while the
    // list is as it was read).
    void release() noexcept {
        for (Py_ssize_t i = 0; i < unheld_; ++i) {
            Py_DECREF(items_[i]);
        }
        PyObject* const* refs = refs_.get();
        for (Py_ssize_t i = 0; i < held_; ++i) {
            Py_DECREF(refs[i]);
        }
        unheld_ = held_ = 0;
    }

    // Item i's reference, still owned here, for a result to take over.
    PyObject* operator[](uint32_t i) const noexcept { return refs_ ? refs_[i] : items_[i]; }

    // Where item i's reference is kept, for a prefetch.
    const void* slot(uint32_t i) const noexcept { return (refs_ ? refs_.get() : items_) + i; }

    // Every reference has been taken over by a result.
    void handed_over() noexcept { unheld_ = held_ = 0; }

    // The interrupt of a sort whose result will be made of these items.
    // Its first kQuietPolls polls only look for SIGINT, without running
    // Python code (as the read does), so that a sort of a million items runs
    // none at all and needs no array of references; a later poll, or one
    // that found SIGINT, holds the items and then runs the signal handlers
    // (kOnSignal). Failing to hold them stops the sort with MemoryError set.
    Interrupt on_signal() noexcept { return {&poll_items, this}; }

private:
    // About 33 million steps of a sort, some tens of milliseconds: more
    // than the quick sort of 10^6 distinct values takes.
    static constexpr int kQuietPolls = 32;

    static bool poll_items(void* context) {
        auto* self = static_cast<ListItems*>(context);
        if (self->quiet_polls_ > 0) {
            --self->quiet_polls_;
            if (!PyOS_InterruptOccurred()) {
                return false;
            }
            PyErr_SetInterrupt();  // back to Python, for its handler to run below
            self->quiet_polls_ = 0;
        }
        if (!self->refs_ && !self->hold()) {
            return true;
        }
        return raised_by_signal_handler(nullptr);
    }

    template <bool ExactOnly, class Store>
    Read read_with(PyObject* list, Py_ssize_t n, Store&& store) {
        release();
        items_ = reinterpret_cast<PyListObject*>(list)->ob_item;
        n_ = n;
        all_exact_ = true;
        const Read read = detail::read_items_with<ExactOnly>(list, n, store, [this](PyObject* item, bool exact) {
            if (!exact && all_exact_) {
                all_exact_ = false;
                release();
            }
            if (all_exact_) {
                Py_INCREF(item);
                ++unheld_;
            }
        });
        if (read != Read::read || !all_exact_) {
            release();
            all_exact_ = read == Read::read && all_exact_;
        }
        return read;
    }

    PyObject* const* items_ = nullptr;  // the list's storage, as it was read
    Py_ssize_t n_ = 0;
    bool all_exact_ = false;
    Py_ssize_t unheld_ = 0;  // items_[0..unheld_) have a reference of ours
    HeapArray<PyObject*> refs_;
    Py_ssize_t held_ = 0;    // refs_[0..held_) are references of ours
    int quiet_polls_ = kQuietPolls;
};

// Values with their positions, read from values[0..n), into indexed[0..n).
inline void index_values(const int32_t* values, size_t n, IndexedInt32* indexed) {
    for (size_t i = 0; i < n; ++i) {
        indexed[i] = {values[i], static_cast<uint32_t>(i)};
    }
}

// A new list of the items in the order of sorted, each element naming the
// position of its item; the references of items move into the list. Made
// with the collector off (WithoutCollecting) while their references are not
// held, so that no finalizer can change the list before they are taken.
template <bool WithoutCollecting>
inline PyObject* build_list_of_items(const IndexedInt32* sorted, Py_ssize_t n, ListItems& items) {
    ResultList list = ResultList::make<WithoutCollecting>(n);
    if (!list) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i + kGatherAhead < n) {
            __builtin_prefetch(items.slot(sorted[i + kGatherAhead].index));
        }
        list.push(items[sorted[i].index]);
    }
    items.handed_over();
    return list.whole();
}

// A new list of the n items in list order, or reversed, made as above.
template <bool WithoutCollecting>
inline PyObject* build_list_of_items_in_order(Py_ssize_t n, bool reversed, ListItems& items) {
    ResultList list = ResultList::make<WithoutCollecting>(n);
    if (!list) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        list.push(items[static_cast<uint32_t>(reversed ? n - 1 - i : i)]);
    }
    items.handed_over();
    return list.whole();
}

}  // namespace tidy::list
