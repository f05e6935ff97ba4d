// Arrays on the C heap, each with one owner that frees it on every path.
//
// No Python: both modules and the native kernel test use these. Nothing
// here throws; a request that cannot be met gives an empty owner.
#pragma once

#include "route_thresholds.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tidy {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// The kernel's advice for huge pages and for pages given back, or 0 where
// it takes none (no call is made then).
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_DONTNEED)
inline constexpr int kHugePagesAdvice = MADV_HUGEPAGE;
inline constexpr int kGiveBackAdvice = MADV_DONTNEED;
#else
inline constexpr int kHugePagesAdvice = 0;
inline constexpr int kGiveBackAdvice = 0;
#endif

// Gives `advice` to the kernel for the whole pages of [p, p + bytes), when
// there are at least `from` bytes.
inline void advise_whole_pages(void* p, size_t bytes, size_t from, int advice) {
    if (advice == 0 || p == nullptr || bytes < from) {
        return;
    }
#if defined(__linux__)
    constexpr uintptr_t kPage = 4096;
    const auto start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
    if (end > start) {
        static_cast<void>(madvise(reinterpret_cast<void*>(start), end - start, advice));
    }
#endif
}

// Asks for huge pages under the whole pages of [p, p + bytes).
inline void advise_huge_pages(void* p, size_t bytes) {
    advise_whole_pages(p, bytes, kHugePagesFrom, kHugePagesAdvice);
}

// Gives the whole pages of [p, p + bytes) back to the system, the block
// itself staying allocated: a call that is done with an array of values
// before it makes its result list then holds only the list at its peak,
// whereas a freed block may stay resident (glibc keeps large freed blocks
// once its mmap threshold has grown). The pages read as zeros if touched
// again.
inline void give_back_pages(void* p, size_t bytes) {
    advise_whole_pages(p, bytes, kGiveBackFrom, kGiveBackAdvice);
}

// n elements from the heap; at least one byte is asked for, so that an empty
// request succeeds. Empty when the memory cannot be had, n * sizeof(T)
// overflowing included.
template <class T>
HeapArray<T> allocate_array(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    HeapArray<T> array(static_cast<T*>(std::malloc(n ? n * sizeof(T) : 1)));
    advise_huge_pages(array.get(), n * sizeof(T));
    return array;
}

// The same, zero-filled, with no huge pages: calloc hands large blocks over
// as untouched pages, so only the 4 KiB pages that are written become
// resident (the counting sort's counters over a wide span).
template <class T>
HeapArray<T> allocate_zeroed_array(size_t n) {
    return HeapArray<T>(static_cast<T*>(std::calloc(n ? n : 1, sizeof(T))));
}

// An array of n elements kept in the owner itself when n <= Inline, else on
// the heap: a short call then costs no allocation. The elements start
// undefined. The owner stays where it was made (no copy, no move), since it
// may point into itself.
template <class T, size_t Inline>
class SmallArray {
public:
    SmallArray() = default;
    SmallArray(const SmallArray&) = delete;
    SmallArray& operator=(const SmallArray&) = delete;
    ~SmallArray() = default;

    // False when n elements cannot be had from the heap.
    [[nodiscard]] bool allocate(size_t n) {
        if (n <= Inline) {
            data_ = inline_;
            return true;
        }
        heap_ = allocate_array<T>(n);
        data_ = heap_.get();
        return data_ != nullptr;
    }

    // The same, zero-filled (allocate_zeroed_array on the heap).
    [[nodiscard]] bool allocate_zeroed(size_t n) {
        if (n <= Inline) {
            std::fill_n(inline_, n, T{});
            data_ = inline_;
            return true;
        }
        heap_ = allocate_zeroed_array<T>(n);
        data_ = heap_.get();
        return data_ != nullptr;
    }

    T* get() const noexcept { return data_; }

    // Gives the pages of the first n elements' heap memory back to the
    // system (give_back_pages); their values are gone, the array is kept.
    void give_back(size_t n) noexcept {
        if (heap_) {
            give_back_pages(heap_.get(), n * sizeof(T));
        }
    }

    // Gives the heap memory back, if any; get() is then null.
    void reset() noexcept {
        heap_.reset();
        data_ = nullptr;
    }

private:
    T inline_[Inline];
    HeapArray<T> heap_;
    T* data_ = nullptr;
};

}  // namespace tidy
