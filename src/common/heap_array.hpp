// Arrays on the C heap, each with one owner that frees it on every path.
//
// No Python: both modules and the native kernel test use these. Nothing
// here throws; a request that cannot be met gives an empty owner.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tidy {

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using HeapArray = std::unique_ptr<T[], FreeDeleter>;

// n elements from the heap; at least one byte is asked for, so that an empty
// request succeeds. Empty when the memory cannot be had, n * sizeof(T)
// overflowing included.
template <class T>
HeapArray<T> allocate_array(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    return HeapArray<T>(static_cast<T*>(std::malloc(n ? n * sizeof(T) : 1)));
}

// The same, zero-filled. calloc hands large blocks over as untouched pages,
// so only the pages that are written become resident.
template <class T>
HeapArray<T> allocate_zeroed_array(size_t n) {
    return HeapArray<T>(static_cast<T*>(std::calloc(n ? n : 1, sizeof(T))));
}

}  // namespace tidy
