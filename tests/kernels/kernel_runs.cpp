// Every loop of src/common/int32_kernels.hpp once over each of a fixed set
// of inputs of one length: random values over spans that take each number
// of the radix sort's digit groups, input already ascending or descending
// (the radix and counting sorts' shortcuts), a narrow span for the counting
// sort. Each result is checked. No Python.
//
// Usage: kernel_runs N. Run under valgrind's memcheck (valgrind_check.py,
// with N past kPollWork, so that every loop works in more than one block),
// and under callgrind for the instruction counts of `make cost`: each loop's
// call alone is counted (collection is toggled around it) and dumped under
// the case's name. Outside callgrind the client requests do nothing.

#include "../../src/common/heap_array.hpp"
#include "../../src/common/int32_kernels.hpp"
#include "../../src/tidyarray/zero_fill_scan.hpp"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

uint64_t rng_state = 20261224;

uint64_t next_random() {  // splitmix64
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

enum class Order { random, ascending, descending };

// n values from lo to hi, both among them, in the given order: drawn at
// random, or one from each of n equal strata of the span, ascending or
// descending, so that no sort is needed. Requires n >= 2.
tidy::HeapArray<int32_t> make_values(size_t n, int64_t lo, int64_t hi, Order order) {
    tidy::HeapArray<int32_t> v = tidy::allocate_array<int32_t>(n);
    const auto width = static_cast<uint64_t>(hi - lo) + 1;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = next_random() % width;
        const uint64_t key = order == Order::random ? r : (i * width + r) / n;  // below 2^32 * n
        v[i] = static_cast<int32_t>(lo + static_cast<int64_t>(key));
    }
    v[0] = static_cast<int32_t>(lo);
    v[n - 1] = static_cast<int32_t>(hi);
    if (order == Order::descending) {
        std::reverse(v.get(), v.get() + n);
    }
    return v;
}

// Sum and sum of squares: a sorted result must keep them.
struct Fingerprint {
    uint64_t sum = 0;
    uint64_t squares = 0;
    bool operator==(const Fingerprint&) const = default;
};

template <class Element>
Fingerprint fingerprint(const Element* a, size_t n) {
    Fingerprint f;
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint64_t>(static_cast<int64_t>(tidy::sort_key(a[i])));
        f.sum += v;
        f.squares += v * v;
    }
    return f;
}

template <class Element>
bool sorted_keys(const Element* a, size_t n) {
    return std::is_sorted(a, a + n, [](const Element& x, const Element& y) {
        return tidy::sort_key(x) < tidy::sort_key(y);
    });
}

int failures = 0;

// Runs `loop` as one counted call, dumped as `name`, and reports whether it
// ran to the end and left `a[0..n)` sorted with the input's values.
template <class Element, class Loop>
void run(const std::string& name, const Element* a, size_t n, Fingerprint input, Loop&& loop) {
    CALLGRIND_TOGGLE_COLLECT;
    const bool completed = loop();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    const bool ok = completed && sorted_keys(a, n) && fingerprint(a, n) == input;
    failures += ok ? 0 : 1;
    std::printf("%s: %s\n", name.c_str(), ok ? "ok" : "FAILED");
}

struct Span {
    const char* name;
    int64_t lo;
    int64_t hi;
};

// One span for each number of digit groups (three decimal digits each) of
// the keys, and the whole range.
constexpr Span kSpans[] = {
    {"2 digits", -50, 49},
    {"5 digits", -50000, 49999},
    {"8 digits", -50000000, 49999999},
    {"10 digits", INT32_MIN, INT32_MAX},
};

void run_all(size_t n) {
    CALLGRIND_START_INSTRUMENTATION;
    for (const Span& s : kSpans) {
        auto a = make_values(n, s.lo, s.hi, Order::random);
        auto scratch = tidy::allocate_array<int32_t>(n);
        run("radix_sort_int32 random " + std::string(s.name), a.get(), n, fingerprint(a.get(), n),
            [&] { return tidy::radix_sort_int32(a.get(), scratch.get(), n); });

        auto values = make_values(n, s.lo, s.hi, Order::random);
        auto pairs = tidy::allocate_array<tidy::IndexedInt32>(n);
        auto pair_scratch = tidy::allocate_array<tidy::IndexedInt32>(n);
        for (size_t i = 0; i < n; ++i) pairs[i] = {values[i], static_cast<uint32_t>(i)};
        run("radix_sort_indexed_int32 random " + std::string(s.name), pairs.get(), n,
            fingerprint(pairs.get(), n),
            [&] { return tidy::radix_sort_indexed_int32(pairs.get(), pair_scratch.get(), n); });
    }
    for (Order order : {Order::ascending, Order::descending}) {
        const std::string name = order == Order::ascending ? "ascending" : "descending";
        auto a = make_values(n, INT32_MIN, INT32_MAX, order);
        auto scratch = tidy::allocate_array<int32_t>(n);
        run("radix_sort_int32 " + name, a.get(), n, fingerprint(a.get(), n),
            [&] { return tidy::radix_sort_int32(a.get(), scratch.get(), n); });
    }
    for (Order order : {Order::random, Order::ascending, Order::descending}) {
        const std::string name = order == Order::random      ? "random"
                                 : order == Order::ascending ? "ascending"
                                                             : "descending";
        auto a = make_values(n, -500, 499, order);
        const Fingerprint input = fingerprint(a.get(), n);
        tidy::Int32Range range{};
        auto counts = tidy::allocate_zeroed_array<uint32_t>(1000);
        run("counting_sort_int32 in place " + name + " 3 digits", a.get(), n, input, [&] {
            return tidy::min_max_int32(a.get(), n, range) &&
                   tidy::counting_sort_int32(a.get(), a.get(), n, range, counts.get());
        });
        auto in = make_values(n, -500, 499, order);
        auto out = tidy::allocate_array<int32_t>(n);
        auto int_counts = tidy::allocate_zeroed_array<int32_t>(1000);
        run("counting_sort_int32 to a new array " + name + " 3 digits", out.get(), n,
            fingerprint(in.get(), n), [&] {
                return tidy::min_max_int32(in.get(), n, range) &&
                       tidy::counting_sort_int32(in.get(), out.get(), n, range, int_counts.get());
            });
    }
    {
        auto a = make_values(n, INT32_MIN, INT32_MAX, Order::random);
        run("quick_sort_int32 random", a.get(), n, fingerprint(a.get(), n),
            [&] { return tidy::quick_sort_int32(a.get(), n); });
        auto values = make_values(n, -50000, 49999, Order::random);
        auto pairs = tidy::allocate_array<tidy::IndexedInt32>(n);
        for (size_t i = 0; i < n; ++i) pairs[i] = {values[i], static_cast<uint32_t>(i)};
        run("quick_sort_indexed_int32 random", pairs.get(), n, fingerprint(pairs.get(), n),
            [&] { return tidy::quick_sort_indexed_int32(pairs.get(), n); });
    }
    {
        // Quadratic: a fixed length whatever n is.
        const size_t m = std::min<size_t>(n, 2000);
        auto a = make_values(m, INT32_MIN, INT32_MAX, Order::random);
        run("bubble_sort_int32 random, 2000 values at most", a.get(), m, fingerprint(a.get(), m),
            [&] { return tidy::bubble_sort_int32(a.get(), m); });
    }
    {
        auto zeros = tidy::allocate_zeroed_array<int32_t>(n);
        bool all_zero = false;
        run("scan_zero_filled_int32 zeros", zeros.get(), n, fingerprint(zeros.get(), n),
            [&] { return tidy::scan_zero_filled_int32(zeros.get(), n, all_zero) && all_zero; });
    }
    // Drawn last, so that the inputs of the cases above stay as they were.
    {
        // Keys that all end in three zeros: the passes of those digits,
        // which would move nothing, are skipped.
        auto a = make_values(n, -50000, 49999, Order::random);
        for (size_t i = 0; i < n; ++i) a[i] *= 1000;
        auto scratch = tidy::allocate_array<int32_t>(n);
        run("radix_sort_int32 random 8 digits, the last three 0", a.get(), n,
            fingerprint(a.get(), n),
            [&] { return tidy::radix_sort_int32(a.get(), scratch.get(), n); });
    }
    {
        // The copy of ordered input, which goes in blocks of kPollWork, over
        // a fixed length of a few blocks whatever n is.
        const size_t m = 4 * tidy::detail::kPollWork + 7;
        auto in = make_values(m, -500, 499, Order::descending);
        auto out = tidy::allocate_array<int32_t>(m);
        auto int_counts = tidy::allocate_zeroed_array<int32_t>(1000);
        tidy::Int32Range range{};
        run("counting_sort_int32 to a new array descending, 4 blocks of kPollWork", out.get(), m,
            fingerprint(in.get(), m), [&] {
                return tidy::min_max_int32(in.get(), m, range) &&
                       tidy::counting_sort_int32(in.get(), out.get(), m, range, int_counts.get());
            });
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long long n = argc == 2 ? std::atoll(argv[1]) : 0;
    if (n < 2) {
        std::fprintf(stderr, "usage: kernel_runs N (N >= 2)\n");
        return 2;
    }
    run_all(static_cast<size_t>(n));
    return failures == 0 ? 0 : 1;
}
