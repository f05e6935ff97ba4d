// The result lists of both modules: a list filled in order, out of the
// garbage collector's sight until it is whole, and the list of new ints
// that a sorted int32 array becomes.
//
// A result list is filled while the garbage collector does not track it, so
// that no Python code that runs meanwhile (a signal handler's, in a poll)
// can reach it half-filled. One made of the input's own items is also made
// with the collector off, so that no Python code runs between the read of
// the list and the result taken from it (list_items.hpp).
#pragma once

#include "heap_array.hpp"
#include "interrupt.hpp"
#include "py_handles.hpp"

#include <cstdint>
#include <utility>

namespace tidy::list {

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

    // Gives back the references pushed so far, which their owner still
    // counts as its own (a result made of a ListItems' items, given up).
    void abandon() noexcept { pushed_ = 0; }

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
        auto** storage =
            static_cast<PyObject**>(static_cast<size_t>(n) <= PY_SSIZE_T_MAX / sizeof(PyObject*)
                                        ? PyMem_Malloc(static_cast<size_t>(n) * sizeof(PyObject*))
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
inline PyObject* build_int_list(const int32_t* values, Py_ssize_t n,
                                const Interrupt& interrupt = {}) {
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

}  // namespace tidy::list
