// How a long loop of int32_kernels.hpp learns that it must stop.
//
// No Python: the loops stay free of the interpreter, and their caller hands
// them a function to ask. tidylist and tidyarray ask whether a signal
// handler raised (py_handles.hpp); the native kernel test asks a counter.
#pragma once

#include "route_thresholds.hpp"

#include <cstddef>

namespace tidy {

// Asked now and then by the long loops whether to stop: `stop` returns true
// when the loop must stop, and no function means never stop. It may run any
// code of its caller's (a Python signal handler, for one), so a loop polls
// only over memory that its caller keeps private.
struct Interrupt {
    bool (*stop)(void* context) = nullptr;
    void* context = nullptr;
};

namespace detail {

// The polls of one kernel call, passed by reference into the helpers it
// runs. Once the interrupt has said stop, every later charge says stop too,
// without asking again.
//
// The contract of a long loop: it charges each block of at most kPollWork
// units as soon as the block is done, a unit being what one step of the
// loop costs (an element compared, read or moved, a counter read; a step
// that costs more, the first touch of a page of counters, is charged as that
// many units). The interrupt is asked once kPollWork units are owed, so
// fewer than 2 * kPollWork units are done between two polls, or before the
// first or after the last. Two kinds of step are charged whole, before or
// after they run: a sweep of the bubble sort's passes (kBubblePassesPerSweep
// n comparisons at most) and a partition of the quick sort (n elements at
// most). The counting sort leaves uncharged up to kPollWork / 8 units of
// first touches of a narrow array of counters, and, sorting at most
// kLongestUnpolledRun values, the values its write-out writes.
class InterruptPoll {
public:
    explicit InterruptPoll(const Interrupt& interrupt) noexcept : interrupt_(interrupt) {}
    InterruptPoll(const InterruptPoll&) = delete;
    InterruptPoll& operator=(const InterruptPoll&) = delete;
    ~InterruptPoll() = default;

    // Charges `work` units; asks the interrupt once kPollWork have built up
    // since it last did. True: stop now.
    bool charge(size_t work) noexcept {
        owed_ += work;
        return owed_ >= kPollWork && poll();
    }

    bool stopped() const noexcept { return stopped_; }

private:
    // Out of line and marked cold, so that the loops keep their registers.
    [[gnu::noinline, gnu::cold]] bool poll() noexcept {
        if (!stopped_) {
            owed_ = 0;
            stopped_ = interrupt_.stop != nullptr && interrupt_.stop(interrupt_.context);
        }
        return stopped_;
    }

    Interrupt interrupt_;
    size_t owed_ = 0;
    bool stopped_ = false;
};

}  // namespace detail
}  // namespace tidy
