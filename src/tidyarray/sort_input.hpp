// np_arr = np.array(arr, dtype=np.int32): the values sort hands its kernel,
// and a kernel's hold on them.
//
// The values come from one of two places:
//  - the list's own values: while np.array is the genuine function and
//    every item of the list an exact int within int32, sort reads the items
//    into memory of its own (ListValues) in place of np_arr. NumPy would
//    give them the same values, and making its array would run no Python
//    code and warn of nothing, so no ndarray is made;
//  - np_arr, the array np.array made of a private copy of the list.
// A kernel takes either through KernelValues, and sorts the list's own
// values as they are, a private np_arr in place, and any other np_arr
// through a heap copy.
//
// The radix sort of mostly distinct values takes the item route
// (item_route.hpp), and the counting and radix sorts of values in order, in
// two ordered runs or ascending but for a few take the run route
// (run_route.hpp): their result holds the list's own ints. The references to
// them are taken while the list is read, and held in an array of their own
// before the comparisons, which may run Python code.
#pragma once

#include "algorithms.hpp"
#include "heap_array.hpp"
#include "int32_view.hpp"
#include "item_route.hpp"
#include "list_items.hpp"
#include "list_read.hpp"
#include "module_state.hpp"
#include "numpy_calls.hpp"
#include "py_handles.hpp"
#include "result_list.hpp"
#include "run_route.hpp"

#include <cstdint>
#include <cstring>

namespace {

// Whose references the read of the list's own values takes: none, those of
// values that look mostly distinct (the radix sort's item and run routes),
// or those of values that also start in order (the counting sort's run
// route, which alone would use them: for any other its look costs less than
// the references).
enum class HoldItems { none, distinct, distinct_in_order };

// How the read of the list's own values ended.
enum class ListRead {
    read,       // the items are in the call's own memory
    not_exact,  // an item is not an exact int within int32: np.array converts them
    no_memory,  // the memory could not be had: NumPy makes the array
    failed,     // a SIGINT handler raised while they were read: its error is set
};

// The list's own values, read by sort into memory of its own.
struct ListValues {
    tidy::items::Values values;
    size_t n = 0;
    tidy::list::ListItems
        items;  // the items' references, held for the counting and radix sorts, or none

    // Reads the items of list when all are exact ints within int32, taking
    // and holding their references as `hold_items` says. A SIGINT handler that
    // returned meanwhile has the list read anew, as it left it, as often as
    // retry_after_sigint allows.
    ListRead read(PyObject* list, HoldItems hold_items) {
        return tidy::list::retry_after_sigint([&](tidy::list::Read& read, bool stop_for_sigint) {
            n = static_cast<size_t>(PyList_GET_SIZE(list));
            if (!values.allocate(n)) {
                return ListRead::no_memory;
            }
            const bool holding =
                hold_items != HoldItems::none && tidy::items::may_take_item_route(n) &&
                (hold_items == HoldItems::distinct || tidy::runs::prefix_looks_ordered(list, n)) &&
                tidy::items::sample_looks_distinct(list, n);
            read = holding
                       ? items.read_exact(list, values.get(), stop_for_sigint)
                       : tidy::list::read_exact_int32_items(list, values.get(), stop_for_sigint);
            if (read != tidy::list::Read::read) {
                return read == tidy::list::Read::refused ? ListRead::not_exact : ListRead::failed;
            }
            if (holding && !items.hold()) {
                PyErr_Clear();  // the values alone are sorted, with new ints
                items.clear();
            }
            return ListRead::read;
        });
    }
};

// What sort hands its kernel: np_arr, held through sort's view of it, or
// the list's own values in its place.
class SortInput {
public:
    // np_arr = np.array(arr, dtype=np.int32), with the statement's lookups
    // made first and in its order, so a conversion gets the items of arr as
    // they are when np.array is called. NumPy holds only borrowed references
    // to the items while it converts them, and the __int__ of an int
    // subclass (or a warning handler) may empty arr meanwhile, freeing the
    // items under it; so the call through Python gets a private copy of arr,
    // made after the lookups, which may run Python code, and before the
    // call. Only the genuine call needs none: the list's own values are read
    // in its place, or it is made natively when they cannot be had (no
    // Python code runs from the last lookup to its end). `hold_items` has the
    // items' references held for the item and run routes. False with the
    // error set.
    bool make(PyObject* globals, PyObject* arr, HoldItems hold_items) {
        Int32Call call;
        if (!look_up_int32_call(globals, g_state.str.array, call)) {
            return false;
        }
        genuine_numpy_ = call.is_genuine(g_state.str.array);
        if (genuine_numpy_) {
            switch (list_values_.read(arr, hold_items)) {
                case ListRead::read: in_list_values_ = true; return true;
                case ListRead::failed: return false;
                case ListRead::no_memory: np_arr_ = fill_int32_array(arr); break;
                case ListRead::not_exact: break;
            }
        }
        if (!np_arr_) {
            tidy::Ref items(PyList_GetSlice(arr, 0, PY_SSIZE_T_MAX));
            if (!items) {
                return false;
            }
            np_arr_ = tidy::Ref(call_with_int32_dtype(call, items.get()));
        }
        return np_arr_ && require_ndarray(np_arr_.get()) &&
               view_.acquire(np_arr_.get(), Access::read);
    }

    // Whether the values are the list's own, not np_arr.
    bool in_list_values() const noexcept { return in_list_values_; }
    ListValues& list_values() noexcept { return list_values_; }
    PyObject* np_arr() const noexcept { return np_arr_.get(); }

    // Whether np.array was the genuine function, which tells to_list that
    // the genuine numpy made the arrays it gets from np.
    bool genuine_numpy() const noexcept { return genuine_numpy_; }

    // Gives sort's view of np_arr back, before np_arr is dropped.
    void release() noexcept { view_.release(); }

private:
    ListValues list_values_;
    bool in_list_values_ = false;
    bool genuine_numpy_ = false;
    tidy::Ref np_arr_;
    Int32View view_;
};

// A kernel's hold on the values it sorts: the list's own values as they
// are, or np_arr through a view of the kernel's own, and then np_arr's own
// memory when it is private to the call, else a heap copy of it.
class KernelValues {
public:
    explicit KernelValues(SortInput& input) noexcept : input_(&input) {}
    KernelValues(const KernelValues&) = delete;
    KernelValues& operator=(const KernelValues&) = delete;
    ~KernelValues() = default;

    // Takes the values, for reading (the counting sort) or for sorting in
    // place. np_arr's values are taken right after the view, before any
    // Python code can run. False with the view's error, MemoryError, or
    // unchanged()'s ValueError set.
    [[nodiscard]] bool open(Access access) {
        if (input_->in_list_values()) {
            data_ = input_->list_values().values.get();
            length_ = input_->list_values().n;
            return true;
        }
        PyObject* np_arr = input_->np_arr();
        if (!view_.acquire(np_arr, access)) {
            return false;
        }
        data_ = view_.data();
        length_ = static_cast<size_t>(view_.length());
        if (length_ == 0 || private_to_call(np_arr, kSortArrayHolders)) {
            return true;
        }
        if (!view_.unchanged("arr")) {
            return false;
        }
        copy_ = tidy::allocate_array<int32_t>(length_);
        if (!copy_) {
            PyErr_NoMemory();
            return false;
        }
        std::memcpy(copy_.get(), view_.data(), length_ * sizeof(int32_t));
        data_ = copy_.get();
        return true;
    }

    int32_t* data() const noexcept { return data_; }
    size_t length() const noexcept { return length_; }

    // Whether the values are the list's own, with no ndarray behind them.
    bool in_list_values() const noexcept { return input_->in_list_values(); }
    ListValues& list_values() noexcept { return input_->list_values(); }

    // The kernel's view of np_arr, for the checks of its work arrays; null
    // for the list's own values.
    const Int32View* view() const noexcept { return input_->in_list_values() ? nullptr : &view_; }

    // Puts the sorted values into np_arr, if they are a copy: only when the
    // array is as it was, checked with nothing run in between. False with
    // unchanged()'s ValueError set.
    [[nodiscard]] bool write_back() const {
        if (!copy_) {
            return true;
        }
        if (!view_.unchanged("arr")) {
            return false;
        }
        std::memcpy(view_.data(), copy_.get(), length_ * sizeof(int32_t));
        return true;
    }

    // Gives the kernel's view back.
    void release() noexcept { view_.release(); }

    // The sorted values as sort's result: a list of new ints of the list's
    // own values, or np_arr.tolist() (to_list). Null with the error set.
    PyObject* result_list() {
        release();
        if (input_->in_list_values()) {
            return tidy::list::build_int_list(data_, static_cast<Py_ssize_t>(length_),
                                              tidy::kOnSignal);
        }
        return to_list(tidy::Ref::borrowed(input_->np_arr()), kSortArrayListHolders, "arr",
                       input_->genuine_numpy());
    }

private:
    SortInput* input_;
    Int32View view_;
    tidy::HeapArray<int32_t> copy_;
    int32_t* data_ = nullptr;
    size_t length_ = 0;
};

}  // namespace
