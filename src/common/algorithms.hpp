// The algorithms both modules offer, each named by its code: the second
// argument of tidylist.sort, and the value of tidyarray's SortType member.
// The codes and the message for a code that names none are written here
// only; bench/contenders.py reads the names and codes from `Algorithm`.
#pragma once

#include <cstddef>

namespace tidy {

enum class Algorithm : int {
    bubble = 0,
    quick = 1,
    counting = 2,
    radix = 3,
};

inline constexpr size_t kAlgorithmCount = 4;

struct AlgorithmName {
    Algorithm algorithm;
    const char* sort_type_member;  // its member of tidyarray's SortType
};

// Every algorithm, in the order of their codes.
inline constexpr AlgorithmName kAlgorithms[kAlgorithmCount] = {
    {Algorithm::bubble, "BUBBLE_SORT"},
    {Algorithm::quick, "QUICK_SORT"},
    {Algorithm::counting, "COUNTING_SORT"},
    {Algorithm::radix, "RADIX_SORT"},
};

// True when every row of `table` stands at the position of its algorithm's
// code, so that a code indexes the table: for the tables of the modules that
// give each algorithm its kernel or its lines.
template <class Row, size_t N>
constexpr bool in_code_order(const Row (&table)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (static_cast<size_t>(table[i].algorithm) != i) {
            return false;
        }
    }
    return N == kAlgorithmCount;
}
static_assert(in_code_order(kAlgorithms));

// The ValueError of a code that names no algorithm.
inline constexpr char kUnknownSortType[] = "未知排序类型";

}  // namespace tidy
