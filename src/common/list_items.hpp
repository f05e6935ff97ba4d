// The items of a list kept for a result made of the very int objects, and
// the builders that move them into that result in sorted order.
#pragma once

#include "heap_array.hpp"
#include "int32_keys.hpp"
#include "list_read.hpp"
#include "py_handles.hpp"
#include "result_list.hpp"
#include "route_thresholds.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace tidy::list {

// The read of the items takes a strong reference to each while all are
// exact ints, and the result takes them over. Between the two, the
// references are kept in one of two ways:
//  - in_list: recorded only by the list's storage, which is borrowed. The
//    read takes each reference as it reads the item (the object is in the
//    cache then) and notes it nowhere else: as long as no Python code runs,
//    the list itself says which objects they are;
//  - held: copied by hold() into an array of the owner's own, so that code
//    that changes the list cannot lose them.
// The owner drops every reference it still keeps. So it must not outlive a
// point where Python code runs while they are kept in_list: before such a
// point, hold() them, or clear() them (a call that sorts without the items).
class ListItems {
public:
    enum class Kept { none, in_list, held };

    ListItems() = default;
    ListItems(const ListItems&) = delete;
    ListItems& operator=(const ListItems&) = delete;
    ~ListItems() { clear(); }

    // Which items a read takes references to: all, or only while the values
    // read so far are in order (ascending or descending), for a sort that
    // would make use of them only then.
    enum class Keep { all, while_ordered };

    // Copies the n items of list into values[0..n) as read_int32_items()
    // does, taking a reference to every item while all are exact ints (and,
    // with Keep::while_ordered, in order); at the first that is not (an int
    // subclass, bool included), the references taken go back and
    // all_exact() says false. A read that ends otherwise than read keeps no
    // reference. Stops for SIGINT only when `stop_for_sigint`
    // (retry_after_sigint).
    Read read(PyObject* list, Py_ssize_t n, int32_t* values, bool stop_for_sigint,
              Keep keep = Keep::all) {
        return read_with<false>(
            list, n, stop_for_sigint, [values](Py_ssize_t i, int32_t value) { values[i] = value; },
            keep);
    }

    // The same into values with their positions, indexed[0..n).
    Read read(PyObject* list, Py_ssize_t n, IndexedInt32* indexed, bool stop_for_sigint) {
        return read_with<false>(list, n, stop_for_sigint, [indexed](Py_ssize_t i, int32_t value) {
            indexed[i] = {value, static_cast<uint32_t>(i)};
        });
    }

    // The same for a list whose items are all exact ints within int32, as
    // read_exact_int32_items() reads them.
    Read read_exact(PyObject* list, int32_t* values, bool stop_for_sigint) {
        return read_with<true>(list, PyList_GET_SIZE(list), stop_for_sigint,
                               [values](Py_ssize_t i, int32_t value) { values[i] = value; });
    }

    // Whether every item read was an exact int (and, read with
    // Keep::while_ordered, the values are in order), and so has its
    // reference.
    bool all_exact() const noexcept { return all_exact_; }

    bool held() const noexcept { return kept_ == Kept::held; }

    // Copies the references kept in_list into an array of their own, while
    // the list is as it was read. False with MemoryError set.
    bool hold() {
        assert(kept_ == Kept::in_list && count_ == n_);
        if (!refs_.allocate(static_cast<size_t>(n_))) {
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
            return false;
        }
        std::copy(items_, items_ + n_, refs_.get());
        kept_ = Kept::held;
        return true;
    }

    // Drops every reference still kept (those kept in_list only while the
    // list is as it was read).
    void clear() noexcept {
        PyObject* const* kept = storage();
        for (Py_ssize_t i = 0; i < count_; ++i) {
            Py_DECREF(kept[i]);
        }
        kept_ = Kept::none;
        count_ = 0;
    }

    // Item i's reference, still kept here, for a result to take over.
    PyObject* operator[](uint32_t i) const noexcept { return storage()[i]; }

    // Where item i's reference is kept, for a prefetch.
    const void* slot(uint32_t i) const noexcept { return storage() + i; }

    // Where all of them are kept, in list order: still kept here.
    PyObject* const* storage() const noexcept { return kept_ == Kept::held ? refs_.get() : items_; }

    // Every reference has been taken over by a result: none is kept now.
    void taken_over() noexcept {
        kept_ = Kept::none;
        count_ = 0;
    }

private:
    template <bool ExactOnly, class Store>
    Read read_with(PyObject* list, Py_ssize_t n, bool stop_for_sigint, Store&& store,
                   Keep keep = Keep::all) {
        clear();
        items_ = reinterpret_cast<PyListObject*>(list)->ob_item;
        n_ = n;
        all_exact_ = true;
        kept_ = Kept::in_list;
        const auto give_up = [this] {
            all_exact_ = false;
            clear();
        };
        Read read;
        if (keep == Keep::all) {
            read = detail::read_items_with<ExactOnly>(
                list, n, stop_for_sigint, store, [&, this](PyObject* item, bool exact, int32_t) {
                    if (all_exact_ && !exact) {
                        give_up();
                    }
                    if (all_exact_) {
                        Py_INCREF(item);
                        ++count_;
                    }
                });
        } else {
            read = detail::read_items_with<ExactOnly>(list, n, stop_for_sigint, store,
                                                      WhileOrdered{this});
        }
        if (read != Read::read || !all_exact_) {
            clear();
            all_exact_ = read == Read::read && all_exact_;
        }
        return read;
    }

    PyObject* const* items_ = nullptr;  // the list's storage, as it was read
    Py_ssize_t n_ = 0;
    bool all_exact_ = false;
    Kept kept_ = Kept::none;
    Py_ssize_t count_ = 0;                            // the references kept: storage()[0..count_)
    SmallArray<PyObject*, items::kStackItems> refs_;  // short lists hold them here

    // Takes each item's reference while the values so far are in order:
    // some value above the one before it and some below, and the order is
    // gone, with every reference taken.
    struct WhileOrdered {
        ListItems* self;
        bool rose = false;
        bool fell = false;
        int32_t last = 0;

        void operator()(PyObject* item, bool exact, int32_t value) {
            if (!self->all_exact_) {
                return;
            }
            const bool later = self->count_ > 0;
            rose |= later & (value > last);
            fell |= later & (value < last);
            last = value;
            if (!exact || (rose & fell)) {
                self->all_exact_ = false;
                self->clear();
                return;
            }
            Py_INCREF(item);
            ++self->count_;
        }
    };
};

// Values with their positions, read from values[0..n), into indexed[0..n).
inline void index_values(const int32_t* values, size_t n, IndexedInt32* indexed) {
    for (size_t i = 0; i < n; ++i) {
        indexed[i] = {values[i], static_cast<uint32_t>(i)};
    }
}

// A new list of the items in the order of sorted, each element naming the
// position of its item; the references of items move into the list. Made
// with the collector off (WithoutCollecting) while they are kept in_list,
// so that no finalizer can change the list before they are taken.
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
    items.taken_over();
    return list.whole();
}

// A new list of the n items in list order, or reversed, made as above,
// looking for SIGINT after each kReadBlock items when `stop_for_sigint`, as
// the read does. Null with MemoryError set when the list cannot be had; null
// with `interrupted` and no error set when SIGINT came: the references then
// stay with `items`.
template <bool WithoutCollecting>
inline PyObject* build_list_of_items_in_order(Py_ssize_t n, bool reversed, ListItems& items,
                                              bool stop_for_sigint, bool& interrupted) {
    interrupted = false;
    ResultList list = ResultList::make<WithoutCollecting>(n);
    if (!list) {
        return nullptr;
    }
    for (Py_ssize_t start = 0; start < n; start += kReadBlock) {
        if (start > 0 && stop_for_sigint && PyOS_InterruptOccurred()) {
            list.abandon();
            interrupted = true;
            return nullptr;
        }
        const Py_ssize_t end = n - start < kReadBlock ? n : start + kReadBlock;
        for (Py_ssize_t i = start; i < end; ++i) {
            list.push(items[static_cast<uint32_t>(reversed ? n - 1 - i : i)]);
        }
    }
    items.taken_over();
    return list.whole();
}

}  // namespace tidy::list
