// Ordering and de-duplication of sequences through positions only: the caller says how two
// positions compare and how to exchange them, so the element type never matters and no element
// is ever copied or allocated.
#pragma once

#include <cstddef>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

namespace sink {

namespace detail {

// The stable sort below is the block insertion sort followed by in-place SymMerge (Kim and
// Kutzner, "Stable Minimum Storage Merging by Symmetric Comparisons"). It needs nothing but a
// positional comparison and an exchange, and no scratch storage; the price is O(n log^2 n)
// exchanges, which is fine for the short lists this library sorts.

template <class Less, class Swap>
void insertionSort(Less& less, Swap& swap, std::size_t a, std::size_t b) {
  for (std::size_t i = a + 1; i < b; ++i) {
    for (std::size_t j = i; j > a && less(j, j - 1); --j) swap(j, j - 1);
  }
}

template <class Swap>
void swapRange(Swap& swap, std::size_t a, std::size_t b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) swap(a + i, b + i);
}

// Exchanges the blocks [a, m) and [m, b) using block swaps only.
template <class Swap>
void rotate(Swap& swap, std::size_t a, std::size_t m, std::size_t b) {
  std::size_t i = m - a;
  std::size_t j = b - m;
  while (i != j) {
    if (i > j) {
      swapRange(swap, m - i, m, j);
      i -= j;
    } else {
      swapRange(swap, m - i, m + j - i, i);
      j -= i;
    }
  }
  swapRange(swap, m - i, m, i);
}

// Merges the sorted runs [a, m) and [m, b) in place, keeping equal elements in run order.
template <class Less, class Swap>
void symMerge(Less& less, Swap& swap, std::size_t a, std::size_t m, std::size_t b) {
  if (m - a == 1) {
    // A single element on the left: it goes before the first element of the right run that is
    // not less than it, so it stays ahead of its equals.
    std::size_t i = m;
    std::size_t j = b;
    while (i < j) {
      const std::size_t h = i + (j - i) / 2;
      if (less(h, a)) {
        i = h + 1;
      } else {
        j = h;
      }
    }
    for (std::size_t k = a; k + 1 < i; ++k) swap(k, k + 1);
    return;
  }
  if (b - m == 1) {
    // A single element on the right: it goes after every element of the left run that is not
    // greater than it, so it stays behind its equals.
    std::size_t i = a;
    std::size_t j = m;
    while (i < j) {
      const std::size_t h = i + (j - i) / 2;
      if (!less(m, h)) {
        i = h + 1;
      } else {
        j = h;
      }
    }
    for (std::size_t k = m; k > i; --k) swap(k, k - 1);
    return;
  }
  const std::size_t mid = a + (b - a) / 2;
  const std::size_t n = mid + m;
  std::size_t start = 0;
  std::size_t r = 0;
  if (m > mid) {
    start = n - b;
    r = mid;
  } else {
    start = a;
    r = m;
  }
  const std::size_t p = n - 1;
  while (start < r) {
    const std::size_t c = start + (r - start) / 2;
    if (!less(p - c, c)) {
      start = c + 1;
    } else {
      r = c;
    }
  }
  const std::size_t end = n - start;
  if (start < m && m < end) rotate(swap, start, m, end);
  if (a < start && start < mid) symMerge(less, swap, a, start, mid);
  if (mid < end && end < b) symMerge(less, swap, mid, end, b);
}

template <class Less, class Swap>
void stableSort(std::size_t n, Less& less, Swap& swap) {
  constexpr std::size_t kBlock = 20;
  std::size_t a = 0;
  std::size_t b = kBlock;
  while (b <= n) {
    insertionSort(less, swap, a, b);
    a = b;
    b += kBlock;
  }
  insertionSort(less, swap, a, n);
  for (std::size_t block = kBlock; block < n; block *= 2) {
    a = 0;
    b = 2 * block;
    while (b <= n) {
      symMerge(less, swap, a, a + block, b);
      a = b;
      b += 2 * block;
    }
    if (a + block < n) symMerge(less, swap, a, a + block, n);
  }
}

}  // namespace detail

// Sorts the n positions by `less` (stable) and gathers one element of each group of equal
// elements at the front, the first of its group in input order. Returns how many were gathered;
// the positions from there on hold the left-over elements in no particular order.
//
// less(i, j) is true when the element at i sorts before the one at j and must be a strict weak
// order; swap(i, j) exchanges two elements. An already ordered sequence costs n - 1 calls of
// `less` for the check, is not sorted, and n - 1 more calls for the gathering pass.
template <class Less, class Swap>
std::size_t Distinct(std::size_t n, Less less, Swap swap) {
  bool ordered = true;
  for (std::size_t k = n; k > 1; --k) {
    if (less(k - 1, k - 2)) {
      ordered = false;
      break;
    }
  }
  if (!ordered) detail::stableSort(n, less, swap);

  std::size_t o = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The last position taken is always the first argument: with a stable sort behind us, an
    // element is taken only when it is strictly greater than the one gathered before it.
    if (i == 0 || less(o - 1, i)) {
      if (i != o) swap(i, o);
      ++o;
    }
  }
  return o;
}

// The same over any random-access sequence whose elements can be swapped.
template <std::ranges::random_access_range Sequence, class Less>
std::size_t Distinct(Sequence& slice, Less less) {
  return Distinct(static_cast<std::size_t>(slice.size()), less,
                  [&slice](std::size_t i, std::size_t j) {
                    using std::swap;
                    swap(slice[i], slice[j]);
                  });
}

// Sorts `ss` in ascending byte-wise (unsigned) order, keeps each text once and cuts `ss` to what
// is left. Works in the caller's vector and returns it.
std::vector<std::string>& DistinctStrings(std::vector<std::string>& ss);

}  // namespace sink
