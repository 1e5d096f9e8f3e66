// Ordering and de-duplication of sequences.

#include "sink/algorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sink {
namespace {

// A sequence that counts the calls Distinct makes and fails the test on a position outside it.
template <class T>
struct Counted {
  // Distinct works through positions alone, so the sequence stays here and is rearranged in place;
  // the tests read the result from this member.
  std::vector<T> items;
  // Neither counter is reset by distinct(), so a second call on the same object would add to the
  // first call's totals.
  int lessCalls = 0;
  int swaps = 0;

  template <class Less>
  std::size_t distinct(Less lessOfItems) {
    // Taken once before the call: both callbacks check their positions against this length, and
    // exchanges never change it.
    const std::size_t n = items.size();
    return Distinct(
        n,
        [&](std::size_t i, std::size_t j) {
          EXPECT_LT(i, n);
          EXPECT_LT(j, n);
          ++lessCalls;
          return lessOfItems(items[i], items[j]);
        },
        [&](std::size_t i, std::size_t j) {
          EXPECT_LT(i, n);
          EXPECT_LT(j, n);
          EXPECT_NE(i, j) << "exchange of a position with itself";
          ++swaps;
          std::swap(items[i], items[j]);
        });
  }
};

// std::string compares its characters as unsigned bytes, so this is byte order, not the order of a
// locale.
const auto kStringLess = [](const std::string& a, const std::string& b) { return a < b; };

// Each case is checked twice: the front must hold one of each value in ascending order, and the
// whole must still hold what the input held.
TEST(Distinct, GathersOneOfEachInOrder) {
  struct Case {
    std::vector<std::string> input;
    std::vector<std::string> front;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"a"}, {"a"}},
      {{"b", "a", "b", "a"}, {"a", "b"}},
      {{"x", "x", "x"}, {"x"}},
      {{"c", "a", "b"}, {"a", "b", "c"}},
      {{"a", "a", "b", "b", "b", "c"}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Counted<std::string> seq{c.input};
    const std::size_t count = seq.distinct(kStringLess);
    // An assertion that ends the test, because the next line builds a range of count elements and
    // a wrong count could run past the end.
    ASSERT_EQ(count, c.front.size());
    EXPECT_EQ(std::vector<std::string>(seq.items.begin(), seq.items.begin() + count), c.front);
    // Only exchanges: the sequence is still a rearrangement of the input.
    std::vector<std::string> all = seq.items;
    // The case is const, so its input is copied before sorting. Comparing two sorted copies
    // ignores order but still notices a lost or doubled element.
    std::vector<std::string> input = c.input;
    std::sort(all.begin(), all.end());
    std::sort(input.begin(), input.end());
    EXPECT_EQ(all, input);
  }
}

TEST(Distinct, EmptyAndSingleNeverCompare) {
  Counted<int> empty;
  EXPECT_EQ(empty.distinct(std::less<int>()), 0u);
  EXPECT_EQ(empty.lessCalls, 0);
  // The inner braces make a list of one element with the value 7, not seven elements.
  Counted<int> one{{7}};
  EXPECT_EQ(one.distinct(std::less<int>()), 1u);
  EXPECT_EQ(one.lessCalls, 0);
  EXPECT_EQ(one.swaps, 0);
}

TEST(Distinct, OrderedInputIsCheckedNotSorted) {
  // n - 1 comparisons for the check, n - 1 for the gathering pass, and nothing to exchange.
  Counted<int> seq{{1, 2, 3, 5, 8, 13, 21}};
  EXPECT_EQ(seq.distinct(std::less<int>()), 7u);
  // Seven elements: 6 comparisons for the check and 6 for the pass make 12.
  EXPECT_EQ(seq.lessCalls, 12);
  EXPECT_EQ(seq.swaps, 0);
  EXPECT_EQ(seq.items, (std::vector<int>{1, 2, 3, 5, 8, 13, 21}));

  // Repeats in an ordered input still cost only the check and the pass.
  Counted<int> repeats{{1, 1, 2, 2, 3}};
  EXPECT_EQ(repeats.distinct(std::less<int>()), 3u);
  // Five elements give 4 + 4 = 8, although only three distinct values remain.
  EXPECT_EQ(repeats.lessCalls, 8);
  // Only the gathered front is compared, so the test does not depend on how the two leftover
  // repeats are arranged.
  EXPECT_EQ(std::vector<int>(repeats.items.begin(), repeats.items.begin() + 3),
            (std::vector<int>{1, 2, 3}));
}

// The number is the key and the letter tells equal records apart. Of a and b, both with key 1, a
// came first and must be the one gathered; b stays behind the count of 2.
TEST(Distinct, KeepsFirstOfEqualsAndLeavesTheRestBehind) {
  using Rec = std::pair<char, int>;
  std::vector<Rec> recs = {{'a', 1}, {'b', 1}, {'c', 0}};
  // The comparison captures the vector by reference because Distinct moves records while it runs;
  // positions must be looked up in the current arrangement.
  const std::size_t count = Distinct(
      recs, [&recs](std::size_t i, std::size_t j) { return recs[i].second < recs[j].second; });
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(recs, (std::vector<Rec>{{'c', 0}, {'a', 1}, {'b', 1}}));
}

// Keys from a small range so that groups of equals are common; the second member is the input
// position, which shows whether equals kept their order.
std::vector<std::pair<int, int>> randomRecords(std::mt19937& rng, int n, int keys) {
  // Both bounds are inclusive, hence keys - 1; keys must be at least 1.
  std::uniform_int_distribution<int> key(0, keys - 1);
  std::vector<std::pair<int, int>> v;
  for (int i = 0; i < n; ++i) v.emplace_back(key(rng), i);
  return v;
}

TEST(Distinct, StableSortMatchesStandardStableSort) {
  // Sizes around and well past the insertion-sort block, so every merge path runs.
  std::mt19937 rng(12345);
  // The sizes step across 20 and 40 by one, and include lengths that are not powers of two.
  for (const int n : {2, 19, 20, 21, 40, 41, 63, 100, 257, 1000}) {
    // Two keys give long groups of equals (at n = 1000 one group has at least 500 records), while
    // n keys leave mostly small groups.
    for (const int keys : {2, 7, n}) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " keys=" << keys);
      auto v = randomRecords(rng, n, keys);
      auto want = v;
      // The reference compares keys only, so within one key the input positions stay ascending.
      std::stable_sort(want.begin(), want.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      auto less = [&v](std::size_t i, std::size_t j) { return v[i].first < v[j].first; };
      auto swap = [&v](std::size_t i, std::size_t j) { std::swap(v[i], v[j]); };
      // Called directly, without Distinct around it, so the complete sorted order can be
      // inspected.
      detail::stableSort(v.size(), less, swap);
      // Pairs compare both members, so a swapped pair of equals fails here even though the keys
      // are in order.
      ASSERT_EQ(v, want);
    }
  }
}

TEST(Distinct, RandomInputGathersFirstOfEachGroup) {
  std::mt19937 rng(777);
  for (const int n : {3, 25, 120, 600}) {
    SCOPED_TRACE(n);
    auto v = randomRecords(rng, n, 10);
    std::vector<std::pair<int, int>> want;
    for (const auto& r : v) {
      // Builds the expectation the plain way: a record enters only if its key is new. Keys 3, 1, 3
      // at positions 0, 1, 2 leave (3,0) and (1,1), which sort to (1,1), (3,0). The scan stays
      // short, as there are at most ten keys.
      if (std::none_of(want.begin(), want.end(), [&](const auto& w) { return w.first == r.first; }))
        want.push_back(r);
    }
    // Keys are unique by now, so the default pair order never gets as far as the position.
    std::sort(want.begin(), want.end());
    const std::size_t count =
        Distinct(v, [&v](std::size_t i, std::size_t j) { return v[i].first < v[j].first; });
    ASSERT_EQ(count, want.size());
    const std::vector<std::pair<int, int>> front(v.begin(), v.begin() + count);
    EXPECT_EQ(front, want);
  }
}

TEST(DistinctStrings, ByteWiseOrderAndCutInPlace) {
  struct Case {
    std::vector<std::string> input;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"9.0.0.1", "10.0.0.1"}, {"10.0.0.1", "9.0.0.1"}},
      {{"a", "B"}, {"B", "a"}},
      {{"ab", "a"}, {"a", "ab"}},
      {{"\xc3\xa9", "z", "\x80", "~"}, {"z", "~", "\x80", "\xc3\xa9"}},
      {{"", "a", ""}, {"", "a"}},
      {{"b", "a", "b", "a"}, {"a", "b"}},
      {{"x", "x", "x"}, {"x"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    std::vector<std::string> ss = c.input;
    std::vector<std::string>& out = DistinctStrings(ss);
    EXPECT_EQ(&out, &ss) << "must work in the caller's vector";
    // The whole vector is compared, so the repeats must be gone from it, whereas Distinct leaves
    // them behind the count.
    EXPECT_EQ(ss, c.want);
  }
}

}  // namespace
}  // namespace sink
