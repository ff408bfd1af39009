// A stable bottom-up merge sort that stays in bounds whatever its comparator answers: it only
// asks "does the right one go before the left one" while merging two runs, so a comparator that
// is not a strict weak ordering gives some order of the same elements, never a crash or a loss.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace main_window {

template <class T, class Before>
void merge_sort(std::vector<T>& items, Before before) {
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = lo + width < n ? lo + width : n;
      const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        if (before((*from)[j], (*from)[i])) (*to)[k++] = std::move((*from)[j++]);
        else (*to)[k++] = std::move((*from)[i++]);
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

}  // namespace main_window
