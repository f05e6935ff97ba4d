// The run route: the radix and counting sorts of a list of exact ints whose
// values need no sorting passes, answered with the list's own ints.
//
// Three layouts are found, as adaptive sorts find them:
// - in order, ascending or descending, any span and repeats included: the
//   result is the items themselves, in list order or reversed;
// - two ordered runs, each ascending or descending (sorted then rising,
//   rising then falling): the longer run and the shorter one are merged;
// - ascending but for a few items out of place (one swapped pair in a
//   hundred, the smallest item last): those are taken out, sorted by
//   insertion or by the radix sort of values with positions, and merged
//   back into the rest.
// Building the result costs a copy of the item pointers, where new ints
// would cost an allocation each and their release (4 to 5 times sorted(),
// which keeps the caller's ints, on list(range(n))), and a merge costs one
// walk where the radix sort makes up to ten passes. The values are read,
// with a reference to each item, by list::ListItems; the merge is planned
// on them (where each item of the shorter run goes among the longer one's),
// and they are let go of before the result list is made, so that the call
// holds little more than that list. Its loops look for SIGINT, as the read
// does, and run no Python code. Used by tidylist's radix and counting sorts
// and by tidyarray's. The sizes at which it changes course are in
// route_thresholds.hpp.
#pragma once

#include "heap_array.hpp"
#include "int32_keys.hpp"
#include "interrupt.hpp"
#include "list_items.hpp"
#include "list_read.hpp"
#include "radix_sort.hpp"
#include "result_list.hpp"
#include "route_thresholds.hpp"
#include "small_sort.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tidy::runs {

namespace detail {

// Walks the positions of the longer run (or of the items kept in place) in
// the order of their values: forwards or backwards over [begin, end), or
// forwards over it skipping `holes`, the ascending positions taken out.
struct RunCursor {
    ptrdiff_t pos = 0;
    ptrdiff_t end = 0;
    ptrdiff_t step = 1;
    const uint32_t* hole = nullptr;
    const uint32_t* holes_end = nullptr;

    bool done() const noexcept { return pos == end; }
    void skip_holes() noexcept {
        while (hole != holes_end && static_cast<ptrdiff_t>(*hole) == pos) {
            ++hole;
            pos += step;
        }
    }
    void next() noexcept {
        pos += step;
        skip_holes();
    }
    // Positions left before the next hole (or the end).
    ptrdiff_t stretch() const noexcept {
        const ptrdiff_t limit = hole != holes_end ? static_cast<ptrdiff_t>(*hole) : end;
        return (limit - pos) * step;
    }
};

// The length of the run at the start of values[0..n), n >= 1, into
// `length`: all ascending (no value below the one before it) or all
// descending, as the first pair that differs tells. Charged to `poll` in
// blocks of kPollWork; false when it said stop.
inline bool first_run(const int32_t* values, size_t n, size_t& length, bool& descending,
                      ::tidy::detail::InterruptPoll& poll) {
    size_t i = 1;
    while (i < n && values[i] == values[i - 1]) {
        ++i;
    }
    descending = i < n && values[i] < values[i - 1];
    while (i < n) {
        const size_t end = std::min(n, i + ::tidy::detail::kPollWork);
        const size_t start = i;
        if (descending) {
            while (i < end && values[i] <= values[i - 1]) {
                ++i;
            }
        } else {
            while (i < end && values[i] >= values[i - 1]) {
                ++i;
            }
        }
        if (poll.charge(i - start)) {
            return false;
        }
        if (i < end) {
            break;
        }
    }
    length = std::min(i, n);
    return true;
}

}  // namespace detail

// Whether the head of the list, read before the list itself, looks like one
// of the route's layouts (always, for a list shorter than kPrefixFrom): its
// first kPrefixItems items all exact ints of at most two digits that turn
// at most kPrefixTurns times (route_thresholds.hpp). Random values turn
// at about two steps in three, and are read as values alone, without the
// references that the route would need. Reads only exact ints, as the
// sample of item_route.hpp does.
inline bool prefix_looks_ordered(PyObject* list, size_t n) {
    if (n < kPrefixFrom) {
        return true;
    }
    PyObject* const* items = reinterpret_cast<PyListObject*>(list)->ob_item;
    const size_t head = std::min(n, kPrefixItems);
    size_t turns = 0;
    int direction = 0;  // of the last step that was not flat: 1 up, -1 down
    long last = 0;
    for (size_t i = 0; i < head; ++i) {
        long value;
        if (!PyLong_CheckExact(items[i]) || !list::detail::read_small_exact_int(items[i], &value)) {
            return false;
        }
        const int step = i == 0 ? 0 : (value > last) - (value < last);
        turns += step != 0 && step == -direction;
        direction = step != 0 ? step : direction;
        last = value;
    }
    return turns <= kPrefixTurns;
}

// What the route found in a list's values, and the plan of its result.
class RunRoute {
public:
    // Whether look() and result() stop when SIGINT comes: as the read of the
    // list does (list::retry_after_sigint), so that a stream of SIGINTs whose
    // handler returns cannot keep a call from its end.
    void stop_for_sigint(bool stop) noexcept { stop_for_sigint_ = stop; }

    // The interrupt of look() and its caller's loops over the same values.
    Interrupt interrupt() const noexcept {
        return stop_for_sigint_ ? list::kOnSigint : Interrupt{};
    }

    // Looks at values[0..n), n >= 2, and plans the result; false when
    // SIGINT came meanwhile (see list::kOnSigint). Runs no Python code.
    bool look(const int32_t* values, size_t n) {
        n_ = n;
        kind_ = Kind::none;
        ::tidy::detail::InterruptPoll poll(interrupt());
        bool first_descending = false;
        size_t split = 0;
        if (!detail::first_run(values, n, split, first_descending, poll)) {
            return false;
        }
        if (split == n) {
            kind_ = first_descending ? Kind::reversed : Kind::in_order;
            return true;
        }
        bool second_descending = false;
        size_t second = 0;
        if (!detail::first_run(values + split, n - split, second, second_descending, poll)) {
            return false;
        }
        return second == n - split
                   ? plan_two_runs(values, split, first_descending, second_descending, poll)
                   : plan_out_of_place(values, poll);
    }

    // Whether the result needs no sorting passes.
    bool answers() const noexcept { return kind_ != Kind::none; }

    // Whether the values are in order, ascending or descending: their ends
    // are then the smallest and largest.
    bool in_order() const noexcept { return kind_ == Kind::in_order || kind_ == Kind::reversed; }

    // The result planned: the n items of `items` in the order of their
    // values, their references moved into it; the values need not be kept
    // for it. Null with MemoryError set, or with `interrupted` and no error
    // set when SIGINT came (the references then stay with `items`).
    // WithoutCollecting while they are not held (see
    // list::build_list_of_items).
    template <bool WithoutCollecting>
    PyObject* result(list::ListItems& items, bool& interrupted) {
        const auto n = static_cast<Py_ssize_t>(n_);
        if (kind_ == Kind::in_order || kind_ == Kind::reversed) {
            return list::build_list_of_items_in_order<WithoutCollecting>(
                n, kind_ == Kind::reversed, items, stop_for_sigint_, interrupted);
        }
        interrupted = false;
        list::ResultList list = list::ResultList::make<WithoutCollecting>(n);
        if (!list) {
            return nullptr;
        }
        PyObject* const* storage = items.storage();
        detail::RunCursor a = longer_;
        a.skip_holes();
        size_t taken = 0;  // items of the longer run placed so far
        size_t since_look = 0;
        for (size_t j = 0; j < shorter_; ++j) {
            for (size_t k = ranks_.get()[j] - taken; k > 0;) {
                const auto stretch = static_cast<size_t>(a.stretch());
                const size_t run = std::min(k, stretch);
                push_run(list, storage, a, run);
                k -= run;
                since_look += run;
            }
            taken = ranks_.get()[j];
            list.push(storage[positions_.get()[j]]);
            if (++since_look >= static_cast<size_t>(list::kReadBlock)) {
                since_look = 0;
                if (stop_for_sigint_ && PyOS_InterruptOccurred()) {
                    list.abandon();
                    interrupted = true;
                    return nullptr;
                }
            }
        }
        while (!a.done()) {
            push_run(list, storage, a, static_cast<size_t>(a.stretch()));
        }
        items.taken_over();
        return list.whole();
    }

private:
    enum class Kind { none, in_order, reversed, two_runs, out_of_place };

    // Pushes the next `run` positions of `a`, none of them a hole, and
    // moves `a` past them and any holes after.
    static void push_run(list::ResultList& list, PyObject* const* storage, detail::RunCursor& a,
                         size_t run) {
        for (size_t i = 0; i < run; ++i) {
            list.push(storage[a.pos]);
            a.pos += a.step;
        }
        a.skip_holes();
    }

    // Runs [0, split) and [split, n): the shorter one's positions in the
    // order of their values are listed, and the longer one is walked.
    bool plan_two_runs(const int32_t* values, size_t split, bool first_descending,
                       bool second_descending, ::tidy::detail::InterruptPoll& poll) {
        const size_t n = n_;
        const bool first_longer = split >= n - split;
        const size_t begin = first_longer ? split : 0;
        const size_t end = first_longer ? n : split;
        const bool shorter_descending = first_longer ? second_descending : first_descending;
        const bool longer_descending = first_longer ? first_descending : second_descending;
        shorter_ = end - begin;
        if (!allocate_shorter()) {
            return true;  // no plan: the sort's passes follow
        }
        for (size_t j = 0; j < shorter_; ++j) {
            positions_.get()[j] =
                static_cast<uint32_t>(shorter_descending ? end - 1 - j : begin + j);
        }
        const auto lo = static_cast<ptrdiff_t>(first_longer ? 0 : split);
        const auto hi = static_cast<ptrdiff_t>(first_longer ? split : n);
        longer_ = longer_descending ? detail::RunCursor{hi - 1, lo - 1, -1}
                                    : detail::RunCursor{lo, hi, 1};
        return plan_ranks(values, Kind::two_runs, poll);
    }

    // How the walk that takes out the items out of place ended.
    enum class Walk { taken_out, too_many, stopped };

    // Finds the positions of the items out of place of values[0..n_) in one
    // walk (each item no smaller than the last kept is kept, unless it
    // proves to be out of place itself), ascending into holes[0..out).
    // holes has room for `most`; more than that, or more than the share of
    // the prefix walked so far, and there are too_many.
    Walk take_out(const int32_t* values, uint32_t* holes, size_t most, size_t& out,
                  ::tidy::detail::InterruptPoll& poll) const {
        const size_t n = n_;
        out = 0;
        ptrdiff_t kept = -1;    // the position of the last item kept, or -1
        size_t in_a_row = 0;    // items taken out since it
        size_t taken_back = 0;  // kept items taken out since an item was last kept
        size_t since_look = 0;
        for (size_t i = 0; i < n; ++i) {
            if (kept < 0 || values[i] >= values[kept]) {
                kept = static_cast<ptrdiff_t>(i);
                in_a_row = 0;
                taken_back = 0;
            } else if (++in_a_row < kTakenOutInARow) {
                holes[out++] = static_cast<uint32_t>(i);
            } else if (++taken_back > kTakenBack) {
                return Walk::too_many;
            } else {
                // The last kept item is larger than the ones after it: out
                // of place itself. It is taken out in their stead, and they
                // are looked at again against the item kept before it.
                out -= in_a_row - 1;
                const size_t again = holes[out];
                size_t h = out++;
                for (; h > 0 && holes[h - 1] > static_cast<uint32_t>(kept); --h) {
                    holes[h] = holes[h - 1];
                }
                holes[h] = static_cast<uint32_t>(kept);
                do {
                    --kept;
                    while (h > 0 && holes[h - 1] > static_cast<uint32_t>(kept)) {
                        --h;
                    }
                } while (kept >= 0 && h > 0 && holes[h - 1] == static_cast<uint32_t>(kept));
                in_a_row = 0;
                i = again - 1;  // the loop goes on at `again`
            }
            // The items taken out since the last kept one may yet come back.
            if (out >= most || out - in_a_row > i / kOutOfPlaceShare + kOutOfPlaceFloor) {
                return Walk::too_many;
            }
            if (++since_look == ::tidy::detail::kPollWork) {
                since_look = 0;
                if (poll.charge(::tidy::detail::kPollWork)) {
                    return Walk::stopped;
                }
            }
        }
        return Walk::taken_out;
    }

    // Ascending but for items out of place: those are taken out, listed
    // with their positions, sorted by value, and merged with the kept ones.
    bool plan_out_of_place(const int32_t* values, ::tidy::detail::InterruptPoll& poll) {
        const size_t n = n_;
        const size_t most = n / kOutOfPlaceShare + kOutOfPlaceFloor;
        if (!holes_.allocate(most)) {
            return true;
        }
        uint32_t* const holes = holes_.get();
        size_t out = 0;
        switch (take_out(values, holes, most, out, poll)) {
            case Walk::taken_out: break;
            case Walk::too_many: return true;  // no plan: the sort's passes follow
            case Walk::stopped: return false;
        }
        shorter_ = out;
        if (!allocate_shorter()) {
            return true;
        }
        SmallArray<IndexedInt32, ::tidy::detail::kSmallSortMax> pairs;
        SmallArray<IndexedInt32, ::tidy::detail::kSmallSortMax> scratch;
        if (!pairs.allocate(out) || !scratch.allocate(out)) {
            return true;
        }
        for (size_t j = 0; j < out; ++j) {
            pairs.get()[j] = {values[holes[j]], holes[j]};
        }
        if (!radix_sort_indexed_int32(pairs.get(), scratch.get(), out, interrupt())) {
            return false;
        }
        for (size_t j = 0; j < out; ++j) {
            positions_.get()[j] = pairs.get()[j].index;
        }
        longer_ = {0, static_cast<ptrdiff_t>(n), 1, holes, holes + out};
        return plan_ranks(values, Kind::out_of_place, poll);
    }

    bool allocate_shorter() { return positions_.allocate(shorter_) && ranks_.allocate(shorter_); }

    // For each item of the shorter list, how many of the longer run's come
    // before it: those of smaller or equal value.
    bool plan_ranks(const int32_t* values, Kind kind, ::tidy::detail::InterruptPoll& poll) {
        detail::RunCursor a = longer_;
        a.skip_holes();
        uint32_t passed = 0;
        size_t since_look = 0;
        for (size_t j = 0; j < shorter_; ++j) {
            const int32_t v = values[positions_.get()[j]];
            while (!a.done() && values[a.pos] <= v) {
                a.next();
                ++passed;
                ++since_look;
            }
            ranks_.get()[j] = passed;
            if (++since_look >= ::tidy::detail::kPollWork) {
                since_look = 0;
                if (poll.charge(::tidy::detail::kPollWork)) {
                    return false;
                }
            }
        }
        kind_ = kind;
        return true;
    }

    size_t n_ = 0;
    Kind kind_ = Kind::none;
    bool stop_for_sigint_ = true;
    detail::RunCursor longer_;  // the longer run, or the items kept in place
    size_t shorter_ = 0;        // the items of the shorter run, or those out of place
    // Short lists keep these in the route itself.
    using Positions = SmallArray<uint32_t, ::tidy::detail::kSmallSortMax>;
    Positions positions_;  // their positions, in the order of their values
    Positions ranks_;      // for each, the longer run's items before it
    Positions holes_;      // the positions out of place, ascending
};

}  // namespace tidy::runs
