// The work arrays of the counting and radix sorts (count = np.zeros(...),
// output = np.empty(...), scratch = np.empty(...)), each from the source
// that its lookup of np chose.
//
// A work array's statement looks up np.<function> and np.int32 as Python
// would; what serves as the array then depends on what the lookup found:
//  - memory of the call's own, while the kernel sorts the list's own values
//    and the lookup found the genuine function: no ndarray is made where
//    none was made for the values either. Only when that memory cannot be
//    had does the genuine function make its array, with NumPy's error if it
//    cannot either;
//  - else the array the call gives. np may have been rebound, and what it
//    gives (or keeps) may be changed or freed by any Python code: np's own
//    calls, a signal handler run by a loop's poll. So the array is checked
//    as it comes (make_work_array), the checks its loops rely on are made
//    after the last call into np (a check of an array private to the call
//    holds from when it is made, so it may come earlier and fail before the
//    next call), the loops run over its memory only when private_to_call
//    proves it private, else over a heap stand-in, and the stand-in is
//    written back only once unchanged() has shown, with nothing run in
//    between, that the array's memory is still there. The genuine NumPy's
//    arrays are always private.
// Either way the lookups and every call of np come in the statements'
// order, and a kernel is written once for both sources.
#pragma once

#include "heap_array.hpp"
#include "int32_view.hpp"
#include "item_route.hpp"
#include "module_state.hpp"
#include "numpy_calls.hpp"
#include "py_handles.hpp"
#include "result_list.hpp"
#include "zero_fill_scan.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

class WorkArray {
public:
    // The work array `name` (the statement's variable, for its messages) of
    // np.<function_name>(length, dtype=np.int32), np.zeros or np.empty.
    WorkArray(const char* name, PyObject* function_name, uint64_t length) noexcept
        : name_(name), function_name_(function_name), length_(length) {}
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    ~WorkArray() = default;

    // Looks up the statement's np.<function> and np.int32, and picks the
    // source: memory of the call's own when `values_in_list` (the kernel
    // sorts the list's own values) and the lookup found the genuine
    // function. False with the lookup's error set.
    [[nodiscard]] bool look_up(PyObject* globals, bool values_in_list) {
        if (!look_up_int32_call(globals, function_name_, call_)) {
            return false;
        }
        in_call_memory_ = values_in_list && makes_genuine_array(call_, function_name_, length_);
        return true;
    }

    // Whether memory of the call's own serves as the array.
    bool in_call_memory() const noexcept { return in_call_memory_; }

    // Makes the array from the source the lookup picked: memory of the
    // call's own (zero-filled for np.zeros), or np's array as the call makes
    // it and make_work_array checks it against the views of `others`. False
    // with the error set.
    [[nodiscard]] bool make(std::initializer_list<const Int32View*> others) {
        if (!in_call_memory_) {
            array_ = make_work_array(call_, function_name_, length_, view_, others);
            return static_cast<bool>(array_);
        }
        if (take_memory()) {
            return true;
        }
        array_ = tidy::Ref(genuine_array(function_name_, length_));
        data_ = array_ ? static_cast<int32_t*>(
                             PyArray_DATA(reinterpret_cast<PyArrayObject*>(array_.get())))
                       : nullptr;
        return data_ != nullptr;
    }

    // For counters from np.zeros: whether np's array is still where the
    // view found it and zero-filled, since the write-out writes as many
    // values as the counters add up to. Asked right after np.zeros, so that
    // counters that are not zero fail the sort before np.empty is called,
    // and again after the last call into np: counters private to the call
    // at the first check are still as checked (no code could reach them),
    // any others may have been written or freed meanwhile. The scan polls
    // for signals only over private counters: a signal handler could free
    // any others meanwhile, so their scan cannot be interrupted (up to 2^32
    // counters, seconds), and the loops then count on the heap. False with
    // the error set, and `stopped` when a signal handler raised during the
    // scan.
    [[nodiscard]] bool zero_filled(bool& stopped) {
        stopped = false;
        if (in_call_memory_ || private_when_checked_) {
            return true;
        }
        if (!view_.unchanged(name_)) {
            return false;
        }
        const bool counters_private = private_to_call(array_.get(), kWorkArrayHolders);
        bool all_zero = false;
        if (!tidy::scan_zero_filled_int32(view_.data(), static_cast<size_t>(length_), all_zero,
                                          counters_private ? tidy::kOnSignal : tidy::Interrupt{})) {
            stopped = true;
            return false;
        }
        if (!all_zero) {
            PyErr_SetString(PyExc_ValueError, "Buffer from np.zeros is not zero-filled");
            return false;
        }
        private_when_checked_ = counters_private;
        return true;
    }

    // The memory the loops run over, once no Python code runs before they
    // end: memory of the call's own, the array's own memory when the array
    // is private to the call, else a heap stand-in (zero-filled for
    // np.zeros). Null with MemoryError set.
    int32_t* loop_memory() {
        if (in_call_memory_) {
            return data_;
        }
        if (private_to_call(array_.get(), kWorkArrayHolders)) {
            return data_ = view_.data();
        }
        if (!take_memory()) {
            PyErr_NoMemory();
            return nullptr;
        }
        return data_;
    }

    // Puts what the loops wrote into a heap stand-in into the array: only
    // while the array is as it was, checked with nothing run in between.
    // False with unchanged()'s ValueError set.
    [[nodiscard]] bool write_back() const {
        if (!has_stand_in()) {
            return true;
        }
        if (!view_.unchanged(name_)) {
            return false;
        }
        std::memcpy(view_.data(), data_, static_cast<size_t>(length_) * sizeof(int32_t));
        return true;
    }

    // The view that holds np's array, for the checks of the arrays made
    // after it; null for memory of the call's own.
    const Int32View* view() const noexcept { return in_call_memory_ ? nullptr : &view_; }

    // Gives the view back.
    void release() noexcept { view_.release(); }

    // Lets go of the array and its memory, as the kernel's return does: a
    // work array that is not the result goes before sort makes the result
    // list of the one that is.
    void drop() noexcept {
        release();
        array_ = tidy::Ref();
        memory_.reset();
        data_ = nullptr;
    }

    // The values the loops wrote, as sort's result: a list of new ints of
    // memory of the call's own, or the array's tolist (to_list). Null with
    // the error set.
    PyObject* result_list(bool genuine_numpy) {
        release();
        if (in_call_memory_) {
            return tidy::list::build_int_list(data_, static_cast<Py_ssize_t>(length_),
                                              tidy::kOnSignal);
        }
        return to_list(std::move(array_), kWorkArrayListHolders, name_, genuine_numpy);
    }

private:
    bool has_stand_in() const noexcept { return !in_call_memory_ && memory_.get() != nullptr; }

    // Memory of the call's own for the whole array, zero-filled for np.zeros.
    bool take_memory() {
        const auto n = static_cast<size_t>(length_);
        const bool taken =
            function_name_ == g_state.str.zeros ? memory_.allocate_zeroed(n) : memory_.allocate(n);
        data_ = memory_.get();
        return taken;
    }

    const char* name_;
    PyObject* function_name_;
    uint64_t length_;
    Int32Call call_;
    bool in_call_memory_ = false;
    bool private_when_checked_ = false;  // zero_filled() found np's array private to the call
    tidy::Ref array_;  // np's array, or the genuine function's when memory of the call's own could
                       // not be had
    Int32View view_;   // holds np's array
    tidy::SmallArray<int32_t, tidy::items::kStackItems>
        memory_;  // the call's own, or a heap stand-in
    int32_t* data_ = nullptr;
};

}  // namespace
