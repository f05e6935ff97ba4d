// The item route: sorting a list of mostly distinct ints as values with
// their positions, and making the result of the list's own int objects.
//
// A new int per item, and freeing it again, cost more than sorting the
// values with their positions and taking the items into the result in their
// order. Where values repeat, sorting plain int32 values is faster (the
// result shares one new int among equal neighbours, so a repeated value
// costs next to nothing) and needs less memory; so it is for more than
// kItemRouteMaxItems items, where taking the items in sorted order, and the
// result's release in that order, miss the cache on nearly every item; and
// for a list holding an int subclass item (bool included), whose result
// needs a new int for it. Used by tidylist's quick and radix sorts and by
// tidyarray's radix sort.
#pragma once

#include "algorithms.hpp"
#include "heap_array.hpp"
#include "int32_keys.hpp"
#include "list_items.hpp"
#include "list_read.hpp"
#include "ordered_input.hpp"
#include "py_handles.hpp"
#include "quick_sort.hpp"
#include "radix_sort.hpp"
#include "route_thresholds.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace tidy {

// How a sort over memory of a call's own ended.
enum class Outcome {
    sorted,
    no_memory,  // its memory could not be had; nothing is set
    stopped,    // a poll stopped it, with the error set: a signal handler's
                // exception, or the MemoryError of holding the items (ItemPoll)
};

}  // namespace tidy

namespace tidy::items {

using Values = SmallArray<int32_t, kStackItems>;

// Whether a sort of n items may take the item route, should they turn out
// to be mostly distinct exact ints.
inline bool may_take_item_route(size_t n) {
    return n >= 2 && n <= kItemRouteMaxItems;
}

// Whether the values of n items look mostly distinct: they span more values
// than there are items and, for long lists, a sample shows few repeats. In a
// sample of m of the n values, about m^2 q / 2 pairs are equal, q being the
// chance that two items hold the same value: (k - 1) / n when every value
// occurs k times, 1 / span for values drawn at random from a span. The item
// route pays while q stays below about 1.5 / n (measured at n = 10^6 against
// the int32 route: 0.91 of its time on random values over a span of n,
// q = 1 / n; 1.05 over a span of n / 2, q = 2 / n; 1.1 to 1.3 on 4096
// values repeated, q = 1 / 4096).
namespace detail {

// Whether a sample of kRepeatSample values, sorted in place, shows few
// enough equal pairs for n values.
inline bool few_repeats(int32_t (&sample)[kRepeatSample], size_t n) {
    std::sort(sample, sample + kRepeatSample);
    size_t equal_pairs = 0;
    for (size_t i = 1; i < kRepeatSample; ++i) {
        equal_pairs += sample[i] == sample[i - 1];
    }
    // At most m^2 (1.5 / n) / 2 equal pairs.
    return 4 * equal_pairs * n <= 3 * kRepeatSample * kRepeatSample;
}

}  // namespace detail

// The span half of the test: more values from the smallest to the largest
// key of a[0..n) than there are elements.
template <class Element>
bool spans_more_than_its_length(const Element* a, size_t n) {
    if (n < 2) {
        return false;
    }
    Int32Range range{};
    // Given no interrupt, the search is not polled and cannot stop, like the
    // read of the list just before it, which costs several times as much.
    ::tidy::detail::InterruptPoll never({});
    static_cast<void>(::tidy::detail::min_max_keys(a, n, range, never));
    return value_span(range) > n;
}

// The sample half of the test, over the items of a list before it is read,
// so that a list of repeating values is read as plain values: true for a
// list too short to sample, and for one whose sampled items are all exact
// ints of at most two digits with few repeats. Reads no item twice that the
// read will refuse: any other sampled item makes it false.
inline bool sample_looks_distinct(PyObject* list, size_t n) {
    if (n < kSampleFrom) {
        return true;
    }
    PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
    int32_t sample[kRepeatSample];
    for (size_t i = 0; i < kRepeatSample; ++i) {
        PyObject* item = items[i * (n / kRepeatSample)];
        long value;
        if (!PyLong_CheckExact(item) || !list::detail::read_small_exact_int(item, &value)) {
            return false;
        }
        sample[i] = static_cast<int32_t>(value);  // only its repeats matter here
    }
    return detail::few_repeats(sample, n);
}

// The interrupt of a sort whose result will be made of the items: its
// first kQuietPolls polls only look for SIGINT, without running Python code
// (as the read does), so that a sort of a million items runs none at all
// and keeps the items' references in the list (ListItems::Kept::in_list); a
// later poll, or one that found SIGINT, holds the items and then runs the
// signal handlers (kOnSignal). Failing to hold them stops the sort with
// MemoryError set.
class ItemPoll {
public:
    explicit ItemPoll(list::ListItems& items) noexcept : items_(&items) {}
    ItemPoll(const ItemPoll&) = delete;
    ItemPoll& operator=(const ItemPoll&) = delete;
    ~ItemPoll() = default;

    Interrupt interrupt() noexcept { return {&poll, this}; }

private:
    // About 33 million steps of a sort, some tens of milliseconds: more
    // than the quick sort of 10^6 distinct values takes.
    static constexpr int kQuietPolls = 32;

    static bool poll(void* context) {
        auto* self = static_cast<ItemPoll*>(context);
        if (self->quiet_polls_ > 0) {
            --self->quiet_polls_;
            if (!sigint_arrived()) {
                return false;
            }
            PyErr_SetInterrupt();  // back to Python, for its handler to run below
            self->quiet_polls_ = 0;
        }
        if (!self->items_->held() && !self->items_->hold()) {
            return true;
        }
        return raised_by_signal_handler(nullptr);
    }

    list::ListItems* items_;
    int quiet_polls_ = kQuietPolls;
};

// The quick (Lomuto's) or radix sort of n items kept by `items`, over their
// values with their positions, into a result made of the items themselves.
class ItemSort {
public:
    // Room for the n pairs; false when it cannot be had.
    [[nodiscard]] bool allocate(size_t n) {
        n_ = n;
        return pairs_.allocate(n);
    }

    // The pairs, to be filled with the items' values and positions.
    IndexedInt32* pairs() const noexcept { return pairs_.get(); }

    // Sorts the pairs by `algorithm`, the quick or the radix sort (input in
    // order takes the run route first, run_route.hpp). no_memory, with no
    // error set, when the radix sort's scratch cannot be had; stopped with
    // the error set when a poll stopped the sort (ItemPoll).
    Outcome sort(list::ListItems& items, Algorithm algorithm) {
        assert(algorithm == Algorithm::quick || algorithm == Algorithm::radix);
        const bool radix = algorithm == Algorithm::radix;
        const size_t n = n_;
        SmallArray<IndexedInt32, kStackItems> scratch;
        if (radix && !scratch.allocate(n)) {
            return Outcome::no_memory;
        }
        ItemPoll poll(items);
        const Interrupt interrupt = poll.interrupt();
        const bool completed =
            radix ? radix_sort_indexed_int32(pairs_.get(), scratch.get(), n, interrupt)
                  : quick_sort_indexed_int32(pairs_.get(), n, interrupt);
        return completed ? Outcome::sorted : Outcome::stopped;
    }

    // The result list, its items' references moved from `items`; null with
    // MemoryError set when the list cannot be had. Only after sort() said
    // sorted. WithoutCollecting while the references are kept in_list (see
    // list::build_list_of_items).
    template <bool WithoutCollecting>
    PyObject* result(list::ListItems& items) {
        return list::build_list_of_items<WithoutCollecting>(pairs_.get(),
                                                            static_cast<Py_ssize_t>(n_), items);
    }

private:
    size_t n_ = 0;
    SmallArray<IndexedInt32, kStackItems> pairs_;
};

}  // namespace tidy::items
