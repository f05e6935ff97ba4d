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
