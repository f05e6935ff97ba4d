// The digit histograms of the radix sort: for every decimal digit position
// of the offset keys v - min, how many keys have each digit there, all
// positions counted in one read of the keys.
//
// Two ways of counting them, picked by the number of keys:
//  - key by key (histograms_key_by_key): each key's ten digits go straight
//    into the histograms, three at a time from a table of the digits of
//    0..999. It costs nothing per call, so it serves short inputs;
//  - by digit groups (histograms_by_digit_groups): one counter per value
//    0..999 of each group of three digits, folded into the histograms at
//    the end. A third of the divisions and increments per key, for a fixed
//    cost per call, so it serves long inputs.
//
// No Python, no allocation, nothing that can fail.
#pragma once

#include "int32_keys.hpp"
#include "interrupt.hpp"
#include "route_thresholds.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace tidy::detail {

inline constexpr int kMaxDecimalDigits = 10;  // 4294967295 has ten
inline constexpr uint32_t kPowersOf10[kMaxDecimalDigits] = {
    1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

// The divisor is a template constant, so the compiler turns it into a
// multiplication.
template <int Position>
inline uint32_t decimal_digit(uint32_t key) {
    return key / kPowersOf10[Position] % 10;
}

inline int decimal_digit_count(uint32_t key) {
    int digits = 0;
    while (key != 0) {
        ++digits;
        key /= 10;
    }
    return digits;
}

using DigitHistograms = uint32_t[kMaxDecimalDigits][10];

// The groups of three decimal digits: digits 0-2, 3-5, 6-8 and 9. Group g
// of a key is key / kPowersOf1000[g] % kGroupValues.
inline constexpr int kDigitsPerGroup = 3;
inline constexpr int kMaxDigitGroups = 4;
inline constexpr uint32_t kGroupValues = kPowersOf10[kDigitsPerGroup];
inline constexpr uint32_t kPowersOf1000[kMaxDigitGroups] = {kPowersOf10[0], kPowersOf10[3],
                                                            kPowersOf10[6], kPowersOf10[9]};

// ---------------------------------------------------------------------------
// Key by key

// The three decimal digits of every value 0..999, lowest first.
inline constexpr auto kDigitTriples = [] {
    struct {
        uint8_t digit[kGroupValues][kDigitsPerGroup];
    } table{};
    for (uint32_t v = 0; v < kGroupValues; ++v) {
        for (int k = 0; k < kDigitsPerGroup; ++k) {
            table.digit[v][k] = static_cast<uint8_t>(v / kPowersOf10[k] % 10);
        }
    }
    return table;
}();

// Adds the ten digits of every key of a[0..n) to the histograms (a key has
// zeros above its top digit), each group of three read from kDigitTriples:
// three divisions a key in place of ten (a fifth fewer cycles on 10 to 1000
// keys than dividing out every digit).
template <class Element>
void histograms_key_by_key(const Element* a, size_t n, int32_t min, DigitHistograms& histograms) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = offset_key(sort_key(a[i]), min);
        const auto group = [key](int g) {
            return kDigitTriples.digit[key / kPowersOf1000[g] % kGroupValues];
        };
        const uint8_t* groups[] = {group(0), group(1), group(2)};
        for (int p = 0; p < kMaxDecimalDigits - 1; ++p) {
            ++histograms[p][groups[p / kDigitsPerGroup][p % kDigitsPerGroup]];
        }
        ++histograms[kMaxDecimalDigits - 1][key / kPowersOf1000[kMaxDigitGroups - 1]];
    }
}

// ---------------------------------------------------------------------------
// By digit groups

// Adds one to group_counts[g][group g of the key] for every key of a[0..n)
// and each of its first Groups groups.
template <size_t Groups, class Element>
void count_digit_groups(const Element* a, size_t n, int32_t min,
                        uint32_t (&group_counts)[kMaxDigitGroups][kGroupValues]) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t key = offset_key(sort_key(a[i]), min);
        [&]<size_t... G>(std::index_sequence<G...>) {
            ((++group_counts[G][key / kPowersOf1000[G] % kGroupValues]), ...);
        }(std::make_index_sequence<Groups>{});
    }
}

// The histograms of every position below digits from the group counters of
// a[0..n), counted in blocks of kPollWork keys.
template <class Element>
bool histograms_by_digit_groups(const Element* a, size_t n, int32_t min, int digits,
                                DigitHistograms& histograms, InterruptPoll& poll) {
    uint32_t group_counts[kMaxDigitGroups][kGroupValues] = {};
    const int groups = (digits + kDigitsPerGroup - 1) / kDigitsPerGroup;
    for (size_t start = 0; start < n; start += kPollWork) {
        const size_t length = std::min(n - start, kPollWork);
        switch (groups) {
            case 1: count_digit_groups<1>(a + start, length, min, group_counts); break;
            case 2: count_digit_groups<2>(a + start, length, min, group_counts); break;
            case 3: count_digit_groups<3>(a + start, length, min, group_counts); break;
            default: count_digit_groups<4>(a + start, length, min, group_counts); break;
        }
        if (poll.charge(length)) {
            return false;
        }
    }
    for (int g = 0; g < groups; ++g) {
        for (uint32_t t = 0; t < kGroupValues; ++t) {
            const uint32_t c = group_counts[g][t];
            for (int k = 0; k < kDigitsPerGroup && kDigitsPerGroup * g + k < kMaxDecimalDigits;
                 ++k) {
                histograms[kDigitsPerGroup * g + k][t / kPowersOf10[k] % 10] += c;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------

// Fills histograms[p][d] with the number of keys a[i] - min whose decimal
// digit at position p is d, for every position below digits, in one read
// (in blocks of kPollWork).
template <class Element>
bool digit_histograms(const Element* a, size_t n, int32_t min, int digits,
                      DigitHistograms& histograms, InterruptPoll& poll) {
    if (n < kGroupCountingMinKeys) {
        histograms_key_by_key(a, n, min, histograms);
        return true;  // too short to be worth a poll
    }
    return histograms_by_digit_groups(a, n, min, digits, histograms, poll);
}

}  // namespace tidy::detail
