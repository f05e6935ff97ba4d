// Native test of src/common/int32_kernels.hpp: every sort of the header (the
// quick and radix sorts also over values with positions) over input shapes,
// lengths around the loops' block sizes, the int32 extremes, every number of
// radix passes and narrow counting spans anywhere in the int32 range, each
// result compared with std::sort; the bubble sort's every comparison
// compared with the textbook's; every long loop stopped by its interrupt
// at each of its polls in turn; and each threshold of route_thresholds.hpp
// that a loop takes its route by crossed with every kind of input. No
// Python.
//
// Prints "N passed, M failed" and exits 1 when anything failed.

#include "../../src/common/heap_array.hpp"
#include "../../src/common/int32_kernels.hpp"
#include "../../src/tidyarray/zero_fill_scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Values = std::vector<int32_t>;

// What one check was about, printed only when it fails.
struct Case {
    const char* subject;
    const char* shape = "";
    size_t n = 0;
    const char* domain = "";
    long long detail = 0;  // a span, a digit count, a range start: see the subject
};

struct Tally {
    long passed = 0;
    long failed = 0;
};
Tally tally;

void check(bool ok, const Case& c) {
    if (ok) {
        ++tally.passed;
        return;
    }
    if (++tally.failed <= 20) {
        std::fprintf(stderr, "FAILED %s: %s, n=%zu, %s, %lld\n", c.subject, c.shape, c.n, c.domain,
                     c.detail);
    }
}

// splitmix64: a fixed sequence, the same on every platform and library.
uint64_t rng_state = 20261223;

uint64_t next_random() {
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// Uniform enough in [lo, hi] for test data.
int64_t uniform(int64_t lo, int64_t hi) {
    const uint64_t width = static_cast<uint64_t>(hi - lo) + 1;
    return lo + static_cast<int64_t>(next_random() % width);
}

// Uniform enough in [0, bound), by a multiplication instead of a division.
size_t below(size_t bound) {
    return static_cast<size_t>((static_cast<unsigned __int128>(next_random()) * bound) >> 64);
}

void shuffle(Values& v) {
    for (size_t i = v.size(); i > 1; --i) {
        std::swap(v[i - 1], v[below(i)]);
    }
}

// An inclusive range of values that a shape is drawn from.
struct Domain {
    const char* name;
    int64_t lo;
    int64_t hi;
};

constexpr int64_t kMin = INT32_MIN;
constexpr int64_t kMax = INT32_MAX;

// i-th of `steps` evenly spaced values from lo to hi.
int32_t spaced(const Domain& d, size_t i, size_t steps) {
    if (steps < 2) {
        return static_cast<int32_t>(d.lo);
    }
    return static_cast<int32_t>(d.lo + (d.hi - d.lo) * static_cast<int64_t>(i) /
                                           static_cast<int64_t>(steps - 1));
}

enum class Shape {
    ascending,
    descending,
    equal,
    organ_pipe,
    few_distinct,
    sawtooth,
    random,
    extremes
};

struct ShapeName {
    Shape shape;
    const char* name;
};

constexpr ShapeName kShapes[] = {
    {Shape::ascending, "ascending"},
    {Shape::descending, "descending"},
    {Shape::equal, "equal"},
    {Shape::organ_pipe, "organ pipe"},
    {Shape::few_distinct, "few distinct"},
    {Shape::sawtooth, "sawtooth"},
    {Shape::random, "random"},
    {Shape::extremes, "extremes mixed"},
};

Values make(Shape shape, size_t n, const Domain& d) {
    Values v(n);
    switch (shape) {
        case Shape::ascending:
            for (size_t i = 0; i < n; ++i) v[i] = spaced(d, i, n);
            break;
        case Shape::descending:
            for (size_t i = 0; i < n; ++i) v[i] = spaced(d, n - 1 - i, n);
            break;
        case Shape::equal: {
            const auto x = static_cast<int32_t>(uniform(d.lo, d.hi));
            std::fill(v.begin(), v.end(), x);
            break;
        }
        case Shape::organ_pipe:
            for (size_t i = 0; i < n; ++i) v[i] = spaced(d, std::min(i, n - 1 - i), (n + 1) / 2);
            break;
        case Shape::few_distinct: {
            const int32_t pool[] = {static_cast<int32_t>(uniform(d.lo, d.hi)),
                                    static_cast<int32_t>(uniform(d.lo, d.hi)),
                                    static_cast<int32_t>(uniform(d.lo, d.hi)),
                                    static_cast<int32_t>(d.hi)};
            for (auto& x : v) x = pool[uniform(0, 3)];
            break;
        }
        case Shape::sawtooth:
            for (size_t i = 0; i < n; ++i) v[i] = spaced(d, i % 17, 17);
            break;
        case Shape::random:
            for (auto& x : v) x = static_cast<int32_t>(uniform(d.lo, d.hi));
            break;
        case Shape::extremes: {
            // The domain's ends and their neighbours, among random values.
            const int64_t picks[] = {d.lo, d.hi, std::min(d.lo + 1, d.hi),
                                     std::max(d.hi - 1, d.lo)};
            for (auto& x : v) {
                const int64_t k = uniform(0, 5);
                x = static_cast<int32_t>(k < 4 ? picks[k] : uniform(d.lo, d.hi));
            }
            break;
        }
    }
    return v;
}

Values sorted_copy(Values v) {
    std::sort(v.begin(), v.end());
    return v;
}

// ---------------------------------------------------------------------------
// The sorts against std::sort

constexpr size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 1001, 4096};

const Domain kWideDomains[] = {
    {"whole int32 range", kMin, kMax},
    {"non-negative", 0, kMax},
    {"negative", kMin, -1},
    {"-50..50", -50, 50},
    {"0..999", 0, 999},
};

using Indexed = std::vector<tidy::IndexedInt32>;

Indexed with_positions(const Values& values) {
    Indexed indexed(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        indexed[i] = {values[i], static_cast<uint32_t>(i)};
    }
    return indexed;
}

bool same_elements(const Indexed& a, const Indexed& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.value == y.value && x.index == y.index;
    });
}

// Every element still carries the value of the input at its position, each
// position once.
template <class Elements>
bool positions_kept(const Elements& sorted, const Values& input) {
    std::vector<bool> seen(input.size(), false);
    for (const auto& e : sorted) {
        if (e.index >= input.size() || seen[e.index] || input[e.index] != e.value) {
            return false;
        }
        seen[e.index] = true;
    }
    return true;
}

// The sorts over values with positions: the radix sort is stable, so it
// orders by value and then position; the quick sort orders by value and
// keeps every value with its position.
void check_indexed_sorts(const Values& input, Case what) {
    Indexed expected = with_positions(input);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& x, const auto& y) { return x.value < y.value; });

    Indexed radix = with_positions(input);
    Indexed scratch(input.size());
    what.subject = "radix_sort_indexed_int32, stable";
    check(tidy::radix_sort_indexed_int32(radix.data(), scratch.data(), radix.size()) &&
              same_elements(radix, expected),
          what);

    Indexed quick = with_positions(input);
    what.subject = "quick_sort_indexed_int32";
    check(tidy::quick_sort_indexed_int32(quick.data(), quick.size()) &&
              positions_kept(quick, input) &&
              std::is_sorted(quick.begin(), quick.end(),
                             [](const auto& x, const auto& y) { return x.value < y.value; }),
          what);
}

void test_comparison_sorts() {
    for (const Domain& d : kWideDomains) {
        for (const ShapeName& s : kShapes) {
            for (size_t n : kLengths) {
                const Values input = make(s.shape, n, d);
                const Values expected = sorted_copy(input);

                Values quick = input;
                check(tidy::quick_sort_int32(quick.data(), quick.size()) && quick == expected,
                      {"quick_sort_int32", s.name, n, d.name});

                Values radix = input;
                Values scratch(n);
                check(tidy::radix_sort_int32(radix.data(), scratch.data(), radix.size()) &&
                          radix == expected,
                      {"radix_sort_int32", s.name, n, d.name});

                check_indexed_sorts(input, {"", s.name, n, d.name});

                if (n <= 1001 || &d == &kWideDomains[0]) {  // bubble sort is quadratic
                    Values bubble = input;
                    check(
                        tidy::bubble_sort_int32(bubble.data(), bubble.size()) && bubble == expected,
                        {"bubble_sort_int32", s.name, n, d.name});
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Bubble sort against the textbook's, comparison by comparison

// Pass i of the bubble sort as textbooks write it, and the whole sort.
template <class T>
void textbook_bubble_pass(T* a, size_t n, size_t i) {
    for (size_t j = 0; j + 1 < n - i; ++j) {
        if (a[j] > a[j + 1]) {
            std::swap(a[j], a[j + 1]);
        }
    }
}

template <class T>
void textbook_bubble_sort(T* a, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i) {
        textbook_bubble_pass(a, n, i);
    }
}

// An element that remembers where it started, and whose comparison logs the
// pair compared. Equal values stay told apart by their tags, so an exchange
// of equal neighbours shows in the result.
struct Tagged {
    int32_t value;
    uint32_t tag;
    bool operator==(const Tagged&) const = default;
};

std::vector<std::pair<uint32_t, uint32_t>> compared;  // (left tag, right tag) of each comparison

bool operator>(const Tagged& left, const Tagged& right) {
    compared.emplace_back(left.tag, right.tag);
    return left.value > right.value;
}

// The pairs that a sort of `input` compared, sorted (a sort may compare
// them in another order than the textbook's), and what it left.
struct Comparisons {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::vector<Tagged> result;
};

template <class Sort>
Comparisons logged_sort(const Values& input, Sort sort) {
    Comparisons c;
    for (size_t i = 0; i < input.size(); ++i) {
        c.result.push_back({input[i], static_cast<uint32_t>(i)});
    }
    compared.clear();
    sort(c.result.data(), c.result.size());
    c.pairs = std::move(compared);
    std::sort(c.pairs.begin(), c.pairs.end());
    return c;
}

// Every length up to some sweeps past the sweep width, and a few longer ones.
std::vector<size_t> bubble_lengths() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (size_t n : {127u, 128u, 129u, 300u, 301u}) lengths.push_back(n);
    return lengths;
}

const Domain kBubbleDomains[] = {
    {"whole int32 range", kMin, kMax},
    {"-2..2, many ties", -2, 2},
};

// The kernel makes the textbook's comparisons, each of the same two elements
// and so with the same outcome, n(n-1)/2 of them, and leaves every element
// where the textbook does, equal ones included; the int32 kernel agrees.
void test_bubble_against_textbook() {
    for (const Domain& d : kBubbleDomains) {
        for (const ShapeName& s : kShapes) {
            for (size_t n : bubble_lengths()) {
                const Values input = make(s.shape, n, d);
                const Comparisons textbook = logged_sort(input, textbook_bubble_sort<Tagged>);
                const Comparisons kernel = logged_sort(input, [](Tagged* a, size_t size) {
                    tidy::detail::InterruptPoll never({});
                    return tidy::detail::bubble_sort(a, size, never);
                });
                check(kernel.pairs.size() == (n < 2 ? 0 : n * (n - 1) / 2),
                      {"bubble sort makes n(n-1)/2 comparisons", s.name, n, d.name,
                       static_cast<long long>(kernel.pairs.size())});
                check(kernel.pairs == textbook.pairs,
                      {"bubble sort compares the textbook's pairs", s.name, n, d.name});
                check(kernel.result == textbook.result,
                      {"bubble sort leaves the textbook's arrangement", s.name, n, d.name});

                Values values = input;
                Values expected = input;
                textbook_bubble_sort(expected.data(), n);
                check(tidy::bubble_sort_int32(values.data(), n) && values == expected,
                      {"bubble_sort_int32 as the textbook's", s.name, n, d.name});
            }
        }
    }
}

// Lomuto's partition as textbooks write it, the arrangement both of the
// header's partition loops promise to leave.
template <class Element>
int32_t lomuto_reference(Element* a, int32_t low, int32_t high) {
    const int32_t pivot = tidy::sort_key(a[high]);
    int32_t first = low;
    for (int32_t j = low; j < high; ++j) {
        if (tidy::sort_key(a[j]) < pivot) {
            std::swap(a[first++], a[j]);
        }
    }
    std::swap(a[first], a[high]);
    return first;
}

void test_partitions() {
    // -50..50 gives many ties with the pivot; over the whole range the run of
    // elements >= pivot in front of a block of the branch-free loop is
    // sometimes shorter and sometimes longer than the block's count of
    // smaller ones, so that blocks go both ways.
    for (const Domain* d : {&kWideDomains[3], &kWideDomains[0]}) {
        for (const ShapeName& s : kShapes) {
            for (size_t n : kLengths) {
                if (n == 0) {
                    continue;
                }
                const Values input = make(s.shape, n, *d);
                // The whole array, and a part of it away from both ends.
                const int32_t ranges[][2] = {
                    {0, static_cast<int32_t>(n) - 1},
                    {static_cast<int32_t>(n / 4), static_cast<int32_t>(n - 1 - n / 5)}};
                for (const auto& range : ranges) {
                    Values reference = input;
                    Values plain = input;
                    Values branch_free = input;
                    const int32_t p = lomuto_reference(reference.data(), range[0], range[1]);
                    const int32_t p_plain =
                        tidy::detail::lomuto_partition_plain(plain.data(), range[0], range[1]);
                    const int32_t p_free = tidy::detail::lomuto_partition_branch_free(
                        branch_free.data(), range[0], range[1]);
                    check(p_plain == p && plain == reference,
                          {"lomuto_partition_plain from the range start", s.name, n, d->name,
                           range[0]});
                    check(p_free == p && branch_free == reference,
                          {"lomuto_partition_branch_free from the range start", s.name, n, d->name,
                           range[0]});

                    // Over values with positions, ties with the pivot abound: each
                    // element must move as a whole, exactly where Lomuto's scheme
                    // puts it.
                    Indexed indexed_reference = with_positions(input);
                    Indexed indexed_plain = indexed_reference;
                    Indexed indexed_free = indexed_reference;
                    const int32_t q =
                        lomuto_reference(indexed_reference.data(), range[0], range[1]);
                    check(tidy::detail::lomuto_partition_plain(indexed_plain.data(), range[0],
                                                               range[1]) == q &&
                              same_elements(indexed_plain, indexed_reference),
                          {"indexed lomuto_partition_plain from the range start", s.name, n,
                           d->name, range[0]});
                    check(tidy::detail::lomuto_partition_branch_free(indexed_free.data(), range[0],
                                                                     range[1]) == q &&
                              same_elements(indexed_free, indexed_reference),
                          {"indexed lomuto_partition_branch_free from the range start", s.name, n,
                           d->name, range[0]});
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Counting sort over narrow spans anywhere in the range

template <class Count>
void check_counting(const Values& input, bool in_place, const Case& what) {
    const Values expected = sorted_copy(input);
    tidy::Int32Range range{};
    check(tidy::min_max_int32(input.data(), input.size(), range),
          {"min_max_int32 of the counted input"});
    std::vector<Count> counts(static_cast<size_t>(tidy::value_span(range)), 0);
    Values source = input;
    Values output(input.size(), 0x5a5a5a5a);
    int32_t* out = in_place ? source.data() : output.data();
    const bool completed =
        tidy::counting_sort_int32(source.data(), out, source.size(), range, counts.data());
    const Values& result = in_place ? source : output;
    check(completed && result == expected && (in_place || source == input), what);
}

void test_counting_sort() {
    const int64_t widths[] = {1, 2, 3, 17, 1000, 70001};
    for (int64_t w : widths) {
        const int64_t random_base = uniform(kMin, kMax - w + 1);
        const Domain domains[] = {
            {"at INT32_MIN", kMin, kMin + w - 1},
            {"at INT32_MAX", kMax - w + 1, kMax},
            {"across 0", -w / 2, -w / 2 + w - 1},
            {"at a random base", random_base, random_base + w - 1},
        };
        for (const Domain& d : domains) {
            for (const ShapeName& s : kShapes) {
                for (size_t n : kLengths) {
                    if (n == 0) {
                        continue;  // the counted range needs an element
                    }
                    const Values input = make(s.shape, n, d);
                    check_counting<uint32_t>(input, true,
                                             {"counting_sort_int32 in place, uint32 counts, span",
                                              s.name, n, d.name, w});
                    check_counting<int32_t>(
                        input, false,
                        {"counting_sort_int32 to a new array, int32 counts, span", s.name, n,
                         d.name, w});
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Radix sort: every number of passes, and skipped digit positions

constexpr uint64_t kPowers[] = {1,       10,       100,       1000,       10000,      100000,
                                1000000, 10000000, 100000000, 1000000000, 10000000000};

// A key below 10^digits whose decimal digit is 0 at every position in
// `zero_positions` (a bit mask) and whose top digit is at least `top_min`;
// keys of ten digits stay below 4 * 10^9, inside 32 bits.
uint64_t make_key(int digits, uint32_t zero_positions, int top_min) {
    uint64_t key = 0;
    for (int p = 0; p < digits; ++p) {
        if (zero_positions & (1u << p)) {
            continue;
        }
        const int top = p == digits - 1 ? (digits == 10 ? 3 : 9) : 9;
        const int low = p == digits - 1 ? top_min : 0;
        key += static_cast<uint64_t>(uniform(low, top)) * kPowers[p];
    }
    return key;
}

void check_radix(int digits, uint32_t zero_positions, size_t n, const char* mask_name) {
    // Keys are offsets from the minimum, so one key is 0 and one has the top digit.
    std::vector<uint64_t> keys(n);
    for (auto& k : keys) k = make_key(digits, zero_positions, 0);
    keys[0] = 0;
    keys[n / 2] = make_key(digits, zero_positions, 1);
    const uint64_t max_key = *std::max_element(keys.begin(), keys.end());
    const int64_t base = uniform(kMin, kMax - static_cast<int64_t>(max_key));
    Values input(n);
    for (size_t i = 0; i < n; ++i) {
        input[i] = static_cast<int32_t>(base + static_cast<int64_t>(keys[i]));
    }
    shuffle(input);

    check(tidy::detail::decimal_digit_count(static_cast<uint32_t>(max_key)) == digits,
          {"the radix test keys have the digit count", mask_name, n, "", digits});
    Values sorted = input;
    Values scratch(n);
    check(tidy::radix_sort_int32(sorted.data(), scratch.data(), n) && sorted == sorted_copy(input),
          {"radix_sort_int32 over keys of digit count", mask_name, n, "", digits});
}

void test_radix_passes() {
    // Both ways of counting the digits: key by key below
    // kGroupCountingMinKeys, three digits at a time from it on.
    constexpr size_t kGroups = tidy::detail::kGroupCountingMinKeys;
    const size_t lengths[] = {2, 3, 64, 65, 1001, kGroups - 1, kGroups, kGroups + 1, 3000};
    for (int digits = 1; digits <= 10; ++digits) {
        const uint32_t below_top = (1u << (digits - 1)) - 1;  // every position but the top
        struct Mask {
            uint32_t bits;
            const char* name;
        };
        const Mask masks[] = {
            {0, "no digit shared"},
            {below_top & 0x2u, "digit 1 shared"},
            {below_top & 0x1cu, "digits 2-4 shared"},
            {below_top & 0x155u, "even digits shared"},
            {below_top & 0xaau, "odd digits shared"},
            {below_top, "all but the top digit shared"},
            {below_top & static_cast<uint32_t>(uniform(0, 1023)), "random digits shared"},
        };
        for (const Mask& mask : masks) {
            for (size_t n : lengths) {
                check_radix(digits, mask.bits, n, mask.name);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The key helpers at the int32 extremes

void test_key_helpers() {
    const int32_t extremes[] = {INT32_MIN, INT32_MAX, 0, -1, INT32_MIN + 1, INT32_MAX - 1};
    tidy::Int32Range range{};
    check(tidy::min_max_int32(extremes, std::size(extremes), range) && range.min == INT32_MIN &&
              range.max == INT32_MAX,
          {"min_max_int32 over the extremes"});
    check(tidy::value_span(range) == (uint64_t{1} << 32),
          {"value_span of the whole range is 2^32"});
    check(tidy::value_span({7, 7}) == 1, {"value_span of one value is 1"});
    check(tidy::offset_key(INT32_MAX, INT32_MIN) == UINT32_MAX, {"offset_key spans 32 bits"});
    for (int32_t v : extremes) {
        for (int32_t min : {INT32_MIN, -1, 0}) {
            if (v >= min) {
                check(tidy::from_offset_key(tidy::offset_key(v, min), min) == v,
                      {"from_offset_key undoes offset_key for the value", "", 0, "", v});
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Ordered input, which the radix and counting sorts take without passes

const char* order_name(tidy::Order order) {
    switch (order) {
        case tidy::Order::unordered: return "unordered";
        case tidy::Order::ascending: return "ascending";
        case tidy::Order::descending: return "descending";
    }
    return "?";
}

void check_order(const Values& v, tidy::Order expected, const char* what) {
    tidy::Order order = tidy::Order::unordered;
    check(tidy::order_int32(v.data(), v.size(), order) && order == expected,
          {"order_int32", what, v.size(), order_name(order)});
}

void test_order() {
    struct Small {
        Values values;
        tidy::Order order;
        const char* name;
    };
    using tidy::Order;
    const Small cases[] = {
        {{}, Order::ascending, "empty"},
        {{5}, Order::ascending, "one"},
        {{4, 4, 4}, Order::ascending, "all equal"},
        {{1, 2, 2, 3}, Order::ascending, "ascending with a tie"},
        {{3, 3, 2, 2, 1}, Order::descending, "descending with ties"},
        {{7, 7, 9}, Order::ascending, "a tie, then up"},
        {{7, 7, 5}, Order::descending, "a tie, then down"},
        {{1, 3, 2}, Order::unordered, "up, then down"},
        {{3, 1, 2}, Order::unordered, "down, then up"},
        {{2, 2, 3, 3, 1}, Order::unordered, "up after a tie, down at the end"},
        {{INT32_MIN, -1, 0, INT32_MAX}, Order::ascending, "the extremes ascending"},
        {{INT32_MAX, 0, INT32_MIN}, Order::descending, "the extremes descending"},
    };
    for (const Small& c : cases) {
        check_order(c.values, c.order, c.name);
    }
    // Long runs whose one step the wrong way lies anywhere, block ends included.
    const size_t n = 2 * tidy::detail::kPollWork + 5;
    Values up(n);
    for (size_t i = 0; i < n; ++i) up[i] = static_cast<int32_t>(i) - 1000;
    Values down(up.rbegin(), up.rend());
    check_order(up, Order::ascending, "long ascending");
    check_order(down, Order::descending, "long descending");
    for (size_t at : {size_t{1}, tidy::detail::kPollWork - 1, tidy::detail::kPollWork,
                      tidy::detail::kPollWork + 1, n - 1}) {
        Values broken_up = up;
        broken_up[at] = broken_up[at - 1] - 1;
        check_order(broken_up, Order::unordered, "long ascending with one step down");
        Values broken_down = down;
        broken_down[at] = broken_down[at - 1] + 1;
        check_order(broken_down, Order::unordered, "long descending with one step up");
    }
}

// ---------------------------------------------------------------------------
// Interrupts: the most work between two polls, and each long loop stopped at
// each of its polls in turn

// What a run measures of its work, from outside the loop: set by a Measured
// scope, asked by count_poll at each poll and once at the scope's end.
std::function<uint64_t()> probe;
std::optional<uint64_t> work_at_end;

// Has the polls note, for the life of the scope, the work `measure` gives,
// and notes at its end the work done by then.
class Measured {
public:
    explicit Measured(std::function<uint64_t()> measure) { probe = std::move(measure); }
    Measured(const Measured&) = delete;
    Measured& operator=(const Measured&) = delete;
    ~Measured() {
        work_at_end = probe();
        probe = nullptr;
    }
};

// An interrupt that says stop at its poll number `stop_at` (0 for the
// first), counts how often it was asked and, when it never says stop, notes
// the work measured by each poll.
struct PollCounter {
    explicit PollCounter(long stop = -1) : stop_at(stop) {}  // -1: never

    long stop_at;
    long polls = 0;
    std::vector<uint64_t> work_at_polls;
};

bool count_poll(void* context) {
    auto* counter = static_cast<PollCounter*>(context);
    if (probe && counter->stop_at < 0) {
        counter->work_at_polls.push_back(probe());
    }
    return counter->polls++ == counter->stop_at;
}

// The key reads and comparisons of Watched elements: the work of the loops
// that take any element, which read a key or compare two for each unit they
// charge (find_order and the plain partition read up to two a unit).
uint64_t key_reads = 0;

// A value with its position, as IndexedInt32, whose key reads and
// comparisons are counted.
struct Watched {
    int32_t value;
    uint32_t index;
};

int32_t sort_key(const Watched& e) {
    ++key_reads;
    return e.value;
}

bool operator>(const Watched& left, const Watched& right) {
    ++key_reads;
    return left.value > right.value;
}

// Runs `loop(elements, n, interrupt)` over the values of v as Watched
// elements, measuring their key reads, and puts the values back into v in
// the order the loop left them (all 0 if a position went missing).
template <class Loop>
bool counted_run(Values& v, const tidy::Interrupt& interrupt, Loop loop) {
    std::vector<Watched> elements(v.size());
    for (size_t k = 0; k < v.size(); ++k) {
        elements[k] = {v[k], static_cast<uint32_t>(k)};
    }
    bool completed = false;
    {
        const Measured measured([start = key_reads] { return key_reads - start; });
        completed = loop(elements.data(), elements.size(), interrupt);
    }
    const bool kept = positions_kept(elements, v);
    for (size_t k = 0; k < v.size(); ++k) {
        v[k] = kept ? elements[k].value : 0;
    }
    return completed;
}

// Pairs of a reversal of `input` made in v so far: positions of the front
// half whose value has left.
uint64_t reversed_pairs(const Values& v, const Values& input) {
    uint64_t moved = 0;
    for (size_t i = 0; i < v.size() / 2; ++i) {
        moved += v[i] != input[i];
    }
    return moved;
}

// The slots of `out` written so far (`unwritten` marks the others).
uint64_t written(const Values& out, int32_t unwritten) {
    return static_cast<uint64_t>(std::find(out.begin(), out.end(), unwritten) - out.begin());
}

// The work of a counting sort's write-out into `out` so far: the values
// written, and the counters walked for them, which the last value written
// tells.
uint64_t written_out_work(const Values& out, int32_t unwritten, int32_t min) {
    const uint64_t values = written(out, unwritten);
    return values == 0 ? 0 : values + tidy::offset_key(out[values - 1], min);
}

// The work of a counting sort so far, as far as it shows: a unit for each
// value counted, kFirstTouchWork for one that wrote first on its page of
// counters; then the write-out into `out` once all are counted, or the
// values copied there when an ordered input needed no counting. In place
// (`out` null) the write-out is not seen.
template <class Count>
uint64_t counting_work(const std::vector<Count>& counts, const Values* out, int32_t unwritten,
                       int32_t min) {
    constexpr size_t kPerPage = tidy::detail::kCounterPage / sizeof(Count);
    uint64_t counted = 0;
    uint64_t pages = 0;
    for (size_t page = 0; page < counts.size(); page += kPerPage) {
        bool touched = false;
        for (size_t k = page; k < std::min(counts.size(), page + kPerPage); ++k) {
            counted += static_cast<uint64_t>(counts[k]);
            touched |= counts[k] != 0;
        }
        pages += touched;
    }
    uint64_t work = counted + pages * (tidy::detail::kFirstTouchWork - 1);
    if (out && counted == 0) {
        work += written(*out, unwritten);
    } else if (out && counted == out->size()) {
        work += written_out_work(*out, unwritten, min);
    }
    return work;
}

// A loop over a copy of `input`: true when it ran to the end; `values` is
// the array it worked on afterwards.
using InterruptedRun = bool (*)(Values& values, const tidy::Interrupt& interrupt);

// What a loop leaves in the array it is given.
enum class Effect {
    sorts,       // sorted when it ends, the same values in some order when stopped
    reads,       // the array as it was
    overwrites,  // sorted when it ends, anything when stopped
    copies,      // sorted when it ends (the run's output), the array as it was when stopped
};

// Fewer than 2 * kPollWork units of work pass between two polls
// (interrupt.hpp): the most a run may measure between two, `per_unit`
// measured per unit, with `whole` units more for a step charged whole.
constexpr uint64_t poll_bound(uint64_t per_unit = 1, uint64_t whole = 0) {
    return per_unit * (2 * tidy::detail::kPollWork + whole);
}
// The counting sort leaves up to kPollWork / 8 units of first touches
// uncharged.
constexpr uint64_t kCountingBound = poll_bound() + tidy::detail::kPollWork / 8;
// A run whose loops another case measures.
constexpr uint64_t kMeasuredElsewhere = 0;

struct InterruptCase {
    const char* subject;
    InterruptedRun run;
    Values input;
    Effect effect;
    uint64_t most_work;  // between two polls, as the run measures it
};

// Whether a run left `values` as the case's effect says, `sorted` being the
// input in order.
bool as_expected(const Values& values, const InterruptCase& c, const Values& sorted,
                 bool completed) {
    switch (c.effect) {
        case Effect::sorts: return completed ? values == sorted : sorted_copy(values) == sorted;
        case Effect::reads: return values == c.input;
        case Effect::overwrites: return !completed || values == sorted;
        case Effect::copies: return completed ? values == sorted : values == c.input;
    }
    return false;
}

void check_interrupts(const InterruptCase& c) {
    const size_t n = c.input.size();
    const Values sorted = sorted_copy(c.input);
    PollCounter never;
    Values whole = c.input;
    work_at_end.reset();
    const bool completed = c.run(whole, {count_poll, &never});
    check(completed && never.polls > 0, {c.subject, "polled, never stopped", n, "", never.polls});
    check(as_expected(whole, c, sorted, true), {c.subject, "never stopped, its array", n});
    if (c.most_work != kMeasuredElsewhere) {
        check(work_at_end.has_value(), {c.subject, "measures its work", n});
        uint64_t most = 0;
        uint64_t before = 0;
        for (uint64_t work : never.work_at_polls) {
            most = std::max(most, work - before);
            before = work;
        }
        most = std::max(most, work_at_end.value_or(0) - before);
        check(most < c.most_work,
              {c.subject, "the most work between two polls", n, "", static_cast<long long>(most)});
    }
    for (long stop_at = 0; stop_at < never.polls; ++stop_at) {
        PollCounter counter{stop_at};
        Values values = c.input;
        const bool stopped = !c.run(values, {count_poll, &counter});
        // Stopped at once: the interrupt is not asked again.
        check(stopped && counter.polls == stop_at + 1,
              {c.subject, "stops at the poll", n, "", stop_at});
        check(as_expected(values, c, sorted, false),
              {c.subject, "stopped at the poll, its array", n, "", stop_at});
    }
}

Values random_values(size_t n, int64_t lo, int64_t hi) {
    Values v(n);
    for (auto& x : v) x = static_cast<int32_t>(uniform(lo, hi));
    return v;
}

// Stopped at any of its polls, the bubble sort has made some whole number of
// the textbook's passes, never part of one.
void test_bubble_stops_between_passes() {
    const Values input = random_values(3001, -1000, 1000);
    const size_t n = input.size();
    for (long stop_at = 0;; ++stop_at) {
        PollCounter counter{stop_at};
        Values values = input;
        if (tidy::bubble_sort_int32(values.data(), n, {count_poll, &counter})) {
            check(stop_at > 1, {"bubble_sort_int32 polls more than once", "", n, "", stop_at});
            return;
        }
        Values textbook = input;
        for (size_t pass = 0; pass + 1 < n && textbook != values; ++pass) {
            textbook_bubble_pass(textbook.data(), n, pass);
        }
        check(textbook == values,
              {"bubble_sort_int32 stopped after whole passes, poll", "", n, "", stop_at});
    }
}

// Enough work for a few polls of each loop, past 2 * kPollWork for a loop
// of one pass, and an odd length, so that the last block of each loop is
// short. A loop of several passes polls a few times on less; a reversal
// makes a step for two elements.
constexpr size_t kLong = 5 * tidy::detail::kPollWork / 2 + 7;
constexpr size_t kLongPasses = 3 * tidy::detail::kPollWork / 2 + 7;
constexpr size_t kLongReversal = 2 * kLong;

// n values in descending order, with ties.
Values descending_values(size_t n) {
    Values v = sorted_copy(random_values(n, -1000, 1000));
    std::reverse(v.begin(), v.end());
    return v;
}

// A value below every value of the counting sorts' inputs here: it marks
// the slots of an output not yet written.
constexpr int32_t kUnwritten = INT32_MIN;

// The counting sort of v, with counters of type Count, into v itself or
// into an output array of its own, which replaces v at the end if v is as
// it was; measuring the work it shows: the counting, the write-out into an
// output of its own, the reversal of descending input in place.
template <class Count, bool InPlace>
bool counting_run(Values& v, const tidy::Interrupt& interrupt) {
    tidy::Int32Range range{};
    if (!tidy::min_max_int32(v.data(), v.size(), range)) {
        return false;
    }
    const Values input = v;
    std::vector<Count> counts(static_cast<size_t>(tidy::value_span(range)), 0);
    Values out(InPlace ? 0 : v.size(), kUnwritten);
    bool completed = false;
    {
        const Measured measured([&] {
            return counting_work(counts, InPlace ? nullptr : &out, kUnwritten, range.min) +
                   (InPlace ? reversed_pairs(v, input) : 0);
        });
        completed = tidy::counting_sort_int32(v.data(), InPlace ? v.data() : out.data(), v.size(),
                                              range, counts.data(), interrupt);
    }
    if (!InPlace && completed) {
        completed = v == input;
        v = out;
    }
    return completed;
}

// The counts of v's values over their range, as the counting sort's count
// pass makes them; false when min_max_int32 stops.
bool count_values(const Values& v, tidy::Int32Range& range, std::vector<uint32_t>& counts) {
    if (!tidy::min_max_int32(v.data(), v.size(), range)) {
        return false;
    }
    counts.assign(static_cast<size_t>(tidy::value_span(range)), 0);
    for (int32_t x : v) {
        ++counts[tidy::offset_key(x, range.min)];
    }
    return true;
}

// The counting sort's write-out in the form for counts above
// kLongestUnpolledRun, which writes every run in blocks, into an output of
// its own (then into v at the end).
bool long_runs_run(Values& v, const tidy::Interrupt& interrupt) {
    tidy::Int32Range range{};
    std::vector<uint32_t> counts;
    if (!count_values(v, range, counts)) {
        return false;
    }
    Values out(v.size(), kUnwritten);
    bool completed = false;
    {
        const Measured measured([&] { return written_out_work(out, kUnwritten, range.min); });
        tidy::detail::InterruptPoll poll(interrupt);
        completed = tidy::detail::write_counted_int32<true>(out.data(), range.min, counts.data(),
                                                            counts.size(), poll);
    }
    if (completed) {
        v = out;
    }
    return completed;
}

// A span of 3 * kPollWork values, with two runs: the first value's is longer
// than kPollWork, so that its write is charged in blocks and can be stopped
// inside the run.
Values long_runs() {
    const size_t n = 5 * tidy::detail::kPollWork / 2 + 7;
    Values v(n, 7);
    for (size_t k = 0; k < n; k += 4) v[k] = 3 * static_cast<int32_t>(tidy::detail::kPollWork);
    return v;
}

// Values that each fall on a page of counters of their own, in no order:
// counted, each touches its page for the first time.
Values one_value_a_page(size_t n) {
    constexpr int32_t kPerPage =
        static_cast<int32_t>(tidy::detail::kCounterPage / sizeof(uint32_t));
    Values v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<int32_t>(i) * kPerPage + static_cast<int32_t>(uniform(0, kPerPage - 1));
    }
    shuffle(v);
    return v;
}

bool radix_run(Values& v, const tidy::Interrupt& interrupt) {
    Values scratch(v.size());
    return tidy::radix_sort_int32(v.data(), scratch.data(), v.size(), interrupt);
}

// The same, measuring the reversal of descending input.
bool reversing_radix_run(Values& v, const tidy::Interrupt& interrupt) {
    const Values input = v;
    Values scratch(v.size());
    const Measured measured([&] { return reversed_pairs(v, input); });
    return tidy::radix_sort_int32(v.data(), scratch.data(), v.size(), interrupt);
}

void test_interrupts() {
    using tidy::Interrupt;
    using tidy::detail::InterruptPoll;
    constexpr size_t kBubbleLength = 2001;
    constexpr size_t kShuffledLength = tidy::detail::kPollWork / 2 + 3;
    constexpr size_t kPresortedLength = 3001;
    const InterruptCase cases[] = {
        {"bubble sort",
         [](Values& v, const Interrupt& i) {
             return counted_run(v, i, [](Watched* a, size_t n, const Interrupt& interrupt) {
                 InterruptPoll poll(interrupt);
                 return tidy::detail::bubble_sort(a, n, poll);
             });
         },
         random_values(kBubbleLength, kMin, kMax), Effect::sorts,
         poll_bound(
             1, tidy::detail::kBubblePassesPerSweep * kBubbleLength)},  // a sweep is charged whole
        {"quick sort, shuffled",
         [](Values& v, const Interrupt& i) {
             return counted_run(v, i, [](Watched* a, size_t n, const Interrupt& interrupt) {
                 return tidy::detail::quick_sort(a, n, interrupt);
             });
         },
         random_values(kShuffledLength, kMin, kMax), Effect::sorts, poll_bound(2, kShuffledLength)},
        {"quick sort, presorted (quadratic)",
         [](Values& v, const Interrupt& i) {
             return counted_run(v, i, [](Watched* a, size_t n, const Interrupt& interrupt) {
                 return tidy::detail::quick_sort(a, n, interrupt);
             });
         },
         sorted_copy(random_values(kPresortedLength, -1000, 1000)), Effect::sorts,
         poll_bound(2, kPresortedLength)},  // a partition is charged whole
        {"radix sort, three digit passes",
         [](Values& v, const Interrupt& i) {
             return counted_run(v, i, [](Watched* a, size_t n, const Interrupt& interrupt) {
                 std::vector<Watched> scratch(n);
                 return tidy::detail::radix_sort(a, scratch.data(), n, interrupt);
             });
         },
         random_values(kLongPasses, -500, 499), Effect::sorts, poll_bound()},
        {"order",
         [](Values& v, const Interrupt& i) {
             return counted_run(v, i, [](Watched* a, size_t n, const Interrupt& interrupt) {
                 InterruptPoll poll(interrupt);
                 tidy::Order order = tidy::Order::unordered;
                 return tidy::detail::find_order(a, n, order, poll) &&
                        order == tidy::Order::ascending;
             });
         },
         sorted_copy(random_values(kLong, kMin, kMax)), Effect::reads, poll_bound(2)},
        {"min and max",
         [](Values& v, const Interrupt& i) {
             return counted_run(v, i, [](Watched* a, size_t n, const Interrupt& interrupt) {
                 InterruptPoll poll(interrupt);
                 tidy::Int32Range range{};
                 return tidy::detail::min_max_keys(a, n, range, poll);
             });
         },
         random_values(kLong, kMin, kMax), Effect::reads, poll_bound()},
        {"scan for zeros",
         [](Values& v, const Interrupt& i) {
             return counted_run(v, i, [](Watched* a, size_t n, const Interrupt& interrupt) {
                 InterruptPoll poll(interrupt);
                 bool all_zero = false;
                 return tidy::detail::scan_zero_filled(a, n, all_zero, poll) && all_zero;
             });
         },
         Values(kLong, 0), Effect::reads, poll_bound()},
        // The int32 forms, which the public functions take: the same loops.
        {"radix_sort_int32, three digit passes",  // the second pass writes into the array itself
         radix_run, random_values(kLongPasses, -500, 499), Effect::sorts, kMeasuredElsewhere},
        {"radix_sort_int32, ascending (no pass)", radix_run,
         sorted_copy(random_values(kLong, kMin, kMax)), Effect::reads, kMeasuredElsewhere},
        {"radix_sort_int32, descending (reversed)", reversing_radix_run,
         descending_values(kLongReversal), Effect::sorts, poll_bound()},
        {"counting_sort_int32 in place, descending (reversed)", counting_run<uint32_t, true>,
         descending_values(kLongReversal), Effect::sorts, kCountingBound},
        {"counting_sort_int32 to a new array, ascending (copied)", counting_run<int32_t, false>,
         sorted_copy(random_values(kLong, -1000, 1000)), Effect::copies, kCountingBound},
        {"counting_sort_int32 to a new array, descending (copied reversed)",
         counting_run<int32_t, false>, descending_values(kLong), Effect::copies, kCountingBound},
        {"counting_sort_int32 in place, many values", counting_run<uint32_t, true>,
         random_values(kLong, -1000, 1000), Effect::overwrites, kCountingBound},
        {"counting_sort_int32 to a new array, many values", counting_run<uint32_t, false>,
         random_values(kLong, -1000, 1000), Effect::copies, kCountingBound},
        {"counting_sort_int32 to a new array, a wide span and long runs",
         counting_run<int32_t, false>, long_runs(), Effect::copies, kCountingBound},
        {"counting_sort_int32 to a new array, each value on a page of its own",
         counting_run<uint32_t, false>,
         one_value_a_page(8 * tidy::detail::kPollWork / tidy::detail::kFirstTouchWork),
         Effect::copies, kCountingBound},
        {"write_counted_int32 writing its runs in blocks", long_runs_run, long_runs(),
         Effect::overwrites, poll_bound()},
    };
    for (const InterruptCase& c : cases) {
        check_interrupts(c);
    }
}

// ---------------------------------------------------------------------------
// The most work between two polls
//
// A poll is asked once kPollWork units have built up since the last one,
// and no loop charges more than kPollWork at a time, so from the start of a
// call to its first poll, and between any two polls, fewer than
// 2 kPollWork units are done: Ctrl-C waits no longer than that. A unit
// writes at most `slots_per_unit` slots of the arrays a loop writes, so at
// each poll the slots changed since the last one (or since the start) are
// counted, over inputs of several kPollWork values that no loop could
// finish within one such stretch.

// The arrays a run writes, each as it stood at the last poll.
struct WrittenArrays {
    std::vector<uint32_t*> arrays;
    std::vector<size_t> lengths;
    std::vector<std::vector<uint32_t>> at_last_poll;
    size_t most_changed = 0;
    long polls = 0;

    void watch(uint32_t* a, size_t n) {
        arrays.push_back(a);
        lengths.push_back(n);
        at_last_poll.emplace_back(a, a + n);
    }
};

bool count_changed_slots(void* context) {
    auto* w = static_cast<WrittenArrays*>(context);
    size_t changed = 0;
    for (size_t k = 0; k < w->arrays.size(); ++k) {
        for (size_t i = 0; i < w->lengths[k]; ++i) {
            changed += w->arrays[k][i] != w->at_last_poll[k][i];
        }
        std::copy(w->arrays[k], w->arrays[k] + w->lengths[k], w->at_last_poll[k].begin());
    }
    w->most_changed = std::max(w->most_changed, changed);
    ++w->polls;
    return false;
}

uint32_t* slots(int32_t* a) {
    return reinterpret_cast<uint32_t*>(a);
}

// A run over `v` that registers with `w` every array it writes before it
// starts; true when it sorted v.
using WatchedRun = bool (*)(Values& v, WrittenArrays& w);

bool radix_watched(Values& v, WrittenArrays& w) {
    Values scratch(v.size());
    w.watch(slots(v.data()), v.size());
    w.watch(slots(scratch.data()), v.size());
    return tidy::radix_sort_int32(v.data(), scratch.data(), v.size(), {count_changed_slots, &w});
}

bool counting_in_place_watched(Values& v, WrittenArrays& w) {
    tidy::Int32Range range{};
    if (!tidy::min_max_int32(v.data(), v.size(), range)) {
        return false;
    }
    std::vector<uint32_t> counts(static_cast<size_t>(tidy::value_span(range)), 0);
    w.watch(slots(v.data()), v.size());
    w.watch(counts.data(), counts.size());
    return tidy::counting_sort_int32(v.data(), v.data(), v.size(), range, counts.data(),
                                     {count_changed_slots, &w});
}

// The write-out that writes its runs in blocks, into a new array, so that
// every slot of a run changes as it is written.
bool long_runs_watched(Values& v, WrittenArrays& w) {
    tidy::Int32Range range{};
    std::vector<uint32_t> counts;
    if (!count_values(v, range, counts)) {
        return false;
    }
    Values out(v.size(), range.min - 1);
    w.watch(slots(out.data()), out.size());
    tidy::detail::InterruptPoll poll({count_changed_slots, &w});
    const bool completed = tidy::detail::write_counted_int32<true>(
        out.data(), range.min, counts.data(), counts.size(), poll);
    v = out;
    return completed;
}

void test_work_between_polls() {
    constexpr size_t kPollWork = tidy::detail::kPollWork;
    const size_t n = 5 * kPollWork + 7;
    Values distinct(n);
    for (size_t i = 0; i < n; ++i) distinct[i] = static_cast<int32_t>(i) + 1;
    Values descending = distinct;
    std::reverse(descending.begin(), descending.end());
    shuffle(distinct);
    Values long_run(n, 7);
    for (size_t k = 0; k < n; k += 1000) long_run[k] = 3;
    const struct {
        const char* subject;
        WatchedRun run;
        Values input;
        size_t slots_per_unit;
    } cases[] = {
        {"radix_sort_int32, distinct values (counts, passes)", radix_watched, distinct, 1},
        {"radix_sort_int32, descending (reversed in place)", radix_watched, descending, 2},
        {"counting_sort_int32 in place, distinct values (counts, write-out)",
         counting_in_place_watched, distinct, 1},
        {"counting_sort_int32 in place, descending (reversed)", counting_in_place_watched,
         descending, 2},
        {"write_counted_int32, a run of 5 kPollWork written in blocks", long_runs_watched, long_run,
         1},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // Over a wide span the count polls every kPollWork / kFirstTouchWork
        // values, and each poll compares both whole arrays: minutes under
        // the sanitizers, whose run is for memory faults. The optimised
        // build checks the bound.
        if (c.run == counting_in_place_watched && c.input == distinct) {
            continue;
        }
#endif
        WrittenArrays written;
        Values v = c.input;
        const bool sorted = c.run(v, written) && v == sorted_copy(c.input);
        check(sorted && written.polls > 0, {c.subject, "sorted, polled", n, "", written.polls});
        check(written.most_changed < c.slots_per_unit * 2 * kPollWork,
              {c.subject, "slots written between two polls at most", n, "",
               static_cast<long long>(written.most_changed)});
    }
}

// ---------------------------------------------------------------------------
// Route crossings
//
// Every threshold of route_thresholds.hpp that a loop of the header takes
// its route by, crossed at T - 1, T and T + 1: each kind of input (random,
// ascending, descending, one out of place, repeated values) over a span of
// every decimal digit count of the keys (1 to 10, and the whole int32
// range), through every loop whose route it changes. A threshold counts
// elements of the array, counters of the counting sort (its span) or the
// length of a run of equal values. Each input is made with its sorted form,
// without a sort, and every array comes from allocate_array as in the
// modules, so the work arrays cross kHugePagesFrom as well. The constants
// crossed are printed; the Python side checks them against the header.

enum class Kind { random, ascending, descending, one_out_of_place, repeated };

struct KindName {
    Kind kind;
    const char* name;
};

constexpr KindName kKinds[] = {
    {Kind::random, "random"},
    {Kind::ascending, "ascending"},
    {Kind::descending, "descending"},
    {Kind::one_out_of_place, "one out of place"},
    {Kind::repeated, "repeated values"},
};

// Keys (value - min) of 1 to 9 digits around 0, of 10 digits, and the whole
// int32 range, whose largest key has 10 digits too.
std::vector<Domain> crossing_spans() {
    static const char* const kNames[] = {"1 digit",  "2 digits", "3 digits", "4 digits", "5 digits",
                                         "6 digits", "7 digits", "8 digits", "9 digits"};
    std::vector<Domain> spans;
    int64_t width = 10;
    for (const char* name : kNames) {
        spans.push_back({name, -width / 2, -width / 2 + width - 1});
        width *= 10;
    }
    spans.push_back({"10 digits", -1500000000, 1500000000});
    spans.push_back({"whole int32 range", kMin, kMax});
    return spans;
}

// n values from d.lo to d.hi in ascending order, both ends among them: one
// drawn at random from each of n equal strata of the span, so that no sort
// is needed. Requires n >= 2.
Values stratified_sample(size_t n, const Domain& d) {
    const double stratum = static_cast<double>(d.hi - d.lo + 1) / static_cast<double>(n);
    const auto top = static_cast<double>(d.hi - d.lo);
    Values v(n);
    for (size_t i = 0; i < n; ++i) {
        // Rounding keeps the order of (i + u) * stratum, u in [0, 1).
        const double u = static_cast<double>(next_random() >> 11) * 0x1p-53;
        const double offset = std::min(std::floor((static_cast<double>(i) + u) * stratum), top);
        v[i] = static_cast<int32_t>(d.lo + static_cast<int64_t>(offset));
    }
    v.front() = static_cast<int32_t>(d.lo);
    v.back() = static_cast<int32_t>(d.hi);
    return v;
}

// n values of five, both ends of the span among them, in ascending order.
Values repeated_values(size_t n, const Domain& d) {
    int32_t pool[] = {static_cast<int32_t>(d.lo), static_cast<int32_t>(uniform(d.lo, d.hi)),
                      static_cast<int32_t>(uniform(d.lo, d.hi)),
                      static_cast<int32_t>(uniform(d.lo, d.hi)), static_cast<int32_t>(d.hi)};
    std::sort(std::begin(pool), std::end(pool));
    size_t counts[std::size(pool)] = {1, 0, 0, 0, 1};
    for (size_t i = 2; i < n; ++i) ++counts[uniform(0, 4)];
    Values v;
    v.reserve(n);
    for (size_t k = 0; k < std::size(pool); ++k) v.insert(v.end(), counts[k], pool[k]);
    return v;
}

// What a kind makes of values in ascending order.
Values arranged(Kind kind, const Values& sorted) {
    Values v = sorted;
    switch (kind) {
        case Kind::random:
        case Kind::repeated: shuffle(v); break;
        case Kind::ascending: break;
        case Kind::descending: std::reverse(v.begin(), v.end()); break;
        case Kind::one_out_of_place:  // the smallest moved to the end
            std::rotate(v.begin(), v.begin() + 1, v.end());
            break;
    }
    return v;
}

// The loops a threshold changes the route of, as bits.
constexpr unsigned kBubble = 1u << 0;
constexpr unsigned kQuick = 1u << 1;
constexpr unsigned kQuickIndexed = 1u << 2;
constexpr unsigned kRadix = 1u << 3;
constexpr unsigned kRadixIndexed = 1u << 4;
constexpr unsigned kCounting =
    1u << 5;  // in place with uint32 counters, and to a new array with int32 ones
constexpr unsigned kZeroScan = 1u << 6;

// The counting sort is crossed over spans of up to 10^7 values (40 MB of
// counters) only.
constexpr uint64_t kCountingSpanLimit = 10000000;

// The arrays the loops work in, for inputs of one length, from
// allocate_array as in the modules.
struct WorkArrays {
    explicit WorkArrays(size_t length)
        : n(length),
          values(tidy::allocate_array<int32_t>(length)),
          scratch(tidy::allocate_array<int32_t>(length)),
          pairs(tidy::allocate_array<tidy::IndexedInt32>(length)),
          pair_scratch(tidy::allocate_array<tidy::IndexedInt32>(length)) {}

    int32_t* copy_of(const Values& input) const {
        std::copy(input.begin(), input.end(), values.get());
        return values.get();
    }

    tidy::IndexedInt32* pairs_of(const Values& input) const {
        for (size_t i = 0; i < n; ++i) pairs[i] = {input[i], static_cast<uint32_t>(i)};
        return pairs.get();
    }

    size_t n;
    tidy::HeapArray<int32_t> values;
    tidy::HeapArray<int32_t> scratch;
    tidy::HeapArray<tidy::IndexedInt32> pairs;
    tidy::HeapArray<tidy::IndexedInt32> pair_scratch;
};

bool holds(const int32_t* a, const Values& expected) {
    return std::equal(expected.begin(), expected.end(), a);
}

// a[0..n) is the input's values with their positions in ascending order of
// value, each position once, in position order among equal values when
// `stable`.
bool sorted_with_positions(const tidy::IndexedInt32* a, const Values& input, const Values& sorted,
                           bool stable) {
    std::vector<char> seen(input.size(), 0);
    for (size_t i = 0; i < input.size(); ++i) {
        const tidy::IndexedInt32 e = a[i];
        if (e.value != sorted[i] || e.index >= input.size() || seen[e.index] ||
            input[e.index] != e.value ||
            (stable && i > 0 && a[i - 1].value == e.value && a[i - 1].index > e.index)) {
            return false;
        }
        seen[e.index] = 1;
    }
    return true;
}

// Sorts the input with each loop of `loops` and checks the result; the
// subject of each check is "<threshold>: <loop>".
void cross_sorts(unsigned loops, const Values& input, const Values& sorted, WorkArrays& work,
                 Case what) {
    const std::string threshold = what.subject;
    const size_t n = input.size();
    const auto checked = [&](bool ok, const char* loop) {
        const std::string subject = threshold + ": " + loop;
        what.subject = subject.c_str();
        check(ok, what);
    };
    if (loops & kBubble) {
        int32_t* a = work.copy_of(input);
        checked(tidy::bubble_sort_int32(a, n) && holds(a, sorted), "bubble_sort_int32");
    }
    if (loops & kQuick) {
        int32_t* a = work.copy_of(input);
        checked(tidy::quick_sort_int32(a, n) && holds(a, sorted), "quick_sort_int32");
    }
    if (loops & kRadix) {
        int32_t* a = work.copy_of(input);
        checked(tidy::radix_sort_int32(a, work.scratch.get(), n) && holds(a, sorted),
                "radix_sort_int32");
    }
    if (loops & kQuickIndexed) {
        tidy::IndexedInt32* a = work.pairs_of(input);
        checked(
            tidy::quick_sort_indexed_int32(a, n) && sorted_with_positions(a, input, sorted, false),
            "quick_sort_indexed_int32");
    }
    if (loops & kRadixIndexed) {
        tidy::IndexedInt32* a = work.pairs_of(input);
        checked(tidy::radix_sort_indexed_int32(a, work.pair_scratch.get(), n) &&
                    sorted_with_positions(a, input, sorted, true),
                "radix_sort_indexed_int32, stable");
    }
    const tidy::Int32Range range = {sorted.front(), sorted.back()};
    const uint64_t span = tidy::value_span(range);
    if ((loops & kCounting) && span <= kCountingSpanLimit) {
        int32_t* a = work.copy_of(input);
        tidy::HeapArray<uint32_t> counts = tidy::allocate_zeroed_array<uint32_t>(span);
        checked(tidy::counting_sort_int32(a, a, n, range, counts.get()) && holds(a, sorted),
                "counting_sort_int32 in place");
        int32_t* in = work.copy_of(input);
        int32_t* out = work.scratch.get();
        tidy::HeapArray<int32_t> int_counts = tidy::allocate_zeroed_array<int32_t>(span);
        checked(tidy::counting_sort_int32(in, out, n, range, int_counts.get()) &&
                    holds(out, sorted) && holds(in, input),
                "counting_sort_int32 to a new array");
    }
}

// The zero-fill scan of n counters: all 0, or one that is not, first, at
// the threshold or last.
void cross_zero_scan(size_t n, size_t threshold, WorkArrays& work, Case what) {
    const std::string subject =
        std::string(what.subject) + ": scan_zero_filled_int32, a value not 0 at";
    what.subject = subject.c_str();
    for (size_t at : {n, size_t{0}, std::min(threshold, n - 1), n - 1}) {
        Values v(n, 0);
        if (at < n) {
            v[at] = at == 0 ? INT32_MIN : 1;
        }
        bool all_zero = at < n;
        what.detail = static_cast<long long>(at);
        check(tidy::scan_zero_filled_int32(work.copy_of(v), n, all_zero) && all_zero == (at == n),
              what);
    }
}

// What a threshold counts.
enum class Counted {
    elements,  // the array's length
    span,      // the counting sort's counters: 1000 values over exactly that span
    run,       // the run of the largest value, with three smaller values
};

constexpr unsigned kAllKinds = (1u << std::size(kKinds)) - 1;

constexpr unsigned kind_bit(Kind kind) {
    return 1u << static_cast<unsigned>(kind);
}

struct Crossing {
    const char* name;
    size_t at;
    Counted counted;
    unsigned loops;
    unsigned kinds = kAllKinds;  // bits of kind_bit
    bool every_span = true;      // else the span of one digit only
};

// The spans a crossing of `at` elements takes. Under AddressSanitizer, which
// is there to see reads and writes outside an array rather than wrong
// values, a crossing past kPollWork elements takes one span for each number
// of digit groups the radix sort counts (1 to 4) and the whole range.
std::vector<Domain> spans_for(const Crossing& c) {
    std::vector<Domain> spans = crossing_spans();
    if (!c.every_span) {
        spans.resize(1);
    }
#if defined(__SANITIZE_ADDRESS__)
    if (c.counted == Counted::elements && c.at >= tidy::detail::kPollWork && spans.size() > 1) {
        spans = {spans[0], spans[3], spans[6], spans[9], spans[10]};
    }
#endif
    return spans;
}

// Values for a kind in ascending order: five of them repeated, or one from
// each stratum of the span.
Values multiset(Kind kind, size_t n, const Domain& d) {
    return kind == Kind::repeated ? repeated_values(n, d) : stratified_sample(n, d);
}

// The longest crossing made; a threshold set past it is not crossed.
constexpr size_t kLongestCrossing = size_t{1} << 27;

// Crosses c; false when it is too long to cross. Fewer than two elements
// take no route.
bool cross(const Crossing& c) {
    if (c.at > kLongestCrossing) {
        return false;
    }
    const std::vector<Domain> spans = spans_for(c);
    for (size_t t = std::max<size_t>(c.at, 3) - 1; t <= c.at + 1; ++t) {
        const size_t n = c.counted == Counted::elements ? t
                         : c.counted == Counted::span   ? 1000
                                                        : t + 3;
        WorkArrays work(n);
        if (c.loops & kZeroScan) {
            cross_zero_scan(t, c.at, work, {c.name, "zeros", t});
            continue;
        }
        for (const KindName& k : kKinds) {
            if (!(c.kinds & kind_bit(k.kind))) {
                continue;
            }
            const auto sort_each = [&](const Values& sorted, const char* domain) {
                cross_sorts(c.loops, arranged(k.kind, sorted), sorted, work,
                            {c.name, k.name, n, domain, static_cast<long long>(t)});
            };
            switch (c.counted) {
                case Counted::elements:
                    for (const Domain& d : spans) sort_each(multiset(k.kind, t, d), d.name);
                    break;
                case Counted::span: {
                    const auto lo = -static_cast<int64_t>(t / 2);
                    const Domain d{"a span of the threshold", lo, lo + static_cast<int64_t>(t) - 1};
                    sort_each(multiset(k.kind, n, d), d.name);
                    break;
                }
                case Counted::run: {
                    Values values = {-7, -3, 0};
                    values.insert(values.end(), t, 9);
                    sort_each(values, "a run of the largest value as long as the threshold");
                    break;
                }
            }
        }
    }
    return true;
}

void test_route_crossings() {
    using namespace tidy::detail;
    const Crossing crossings[] = {
        {"kBubblePassesPerSweep", kBubblePassesPerSweep, Counted::elements, kBubble},
        {"kShortRange", static_cast<size_t>(kShortRange), Counted::elements,
         kQuick | kQuickIndexed},
        {"kLomutoBlock", static_cast<size_t>(kLomutoBlock), Counted::elements,
         kQuick | kQuickIndexed},
        {"kSkewedSplit", static_cast<size_t>(kSkewedSplit), Counted::elements,
         kQuick | kQuickIndexed},
        {"kSmallSortMax", kSmallSortMax, Counted::elements, kRadix | kRadixIndexed | kCounting},
        {"kGroupCountingMinKeys", kGroupCountingMinKeys, Counted::elements, kRadix | kRadixIndexed},
        {"kZeroScanBlock", kZeroScanBlock, Counted::elements, kZeroScan},
        {"kPollWork", kPollWork, Counted::elements, kRadix | kRadixIndexed | kCounting},
        {"kPollWork", kPollWork, Counted::span, kCounting},
        {"kPollWork", kPollWork, Counted::run, kCounting},
        // The arrays of value and position pairs cross it at half the
        // length, in the modules' item route.
        {"kHugePagesFrom", tidy::kHugePagesFrom / sizeof(int32_t), Counted::elements,
         kRadix | kCounting},
        {"kLongestUnpolledRun", static_cast<size_t>(kLongestUnpolledRun), Counted::elements,
         kCounting},
        // Counters of 4 bytes, 1024 to a page.
        {"kUnchargedCounterPages", static_cast<size_t>(kUnchargedCounterPages) * 1024,
         Counted::span, kCounting},
    };
    // Thresholds at the same count of the same thing are crossed once, by
    // the loops of all of them.
    struct Merged {
        std::string names;
        Crossing crossing;
    };
    std::vector<Merged> merged;
    for (const Crossing& c : crossings) {
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const Merged& m) {
            return m.crossing.at == c.at && m.crossing.counted == c.counted;
        });
        if (same == merged.end()) {
            merged.push_back({c.name, c});
        } else {
            same->names += std::string(" and ") + c.name;
            same->crossing.loops |= c.loops;
        }
    }
    std::vector<std::string> names;
    for (Merged& m : merged) {
        m.crossing.name = m.names.c_str();
        if (cross(m.crossing)) {
            for (const Crossing& c : crossings) {
                if (c.at == m.crossing.at && c.counted == m.crossing.counted) {
                    names.push_back(c.name);
                }
            }
        } else {
            std::printf("not crossed: %s, %zu is past the longest crossing\n", m.names.c_str(),
                        m.crossing.at);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::printf("crossed:");
    for (const std::string& name : names) std::printf(" %s", name.c_str());
    std::printf("\n");
}

}  // namespace

int main() {
    test_key_helpers();
    test_comparison_sorts();
    test_bubble_against_textbook();
    test_partitions();
    test_counting_sort();
    test_radix_passes();
    test_order();
    test_interrupts();
    test_bubble_stops_between_passes();
    test_work_between_polls();
    test_route_crossings();
    std::printf("%ld passed, %ld failed\n", tally.passed, tally.failed);
    return tally.failed == 0 ? 0 : 1;
}
