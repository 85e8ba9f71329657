// Binary max-heap of variables ordered by activity, with a position index so
// that a variable can be found, raised or inserted in O(log n).
#pragma once

#include <vector>

#include "cdcl/types.h"

namespace cdcl {

class VarHeap {
 public:
  // The activity table is passed to every operation that reorders, so a copy
  // of the heap carries no pointer into its former owner.
  // Room for n variables; afterwards insert() of those cannot allocate.
  void grow(Var n) {
    if (position_.size() < n) position_.resize(n, -1);
    heap_.reserve(n);
  }
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  bool contains(Var v) const { return v < position_.size() && position_[v] >= 0; }
  Var at(size_t i) const { return heap_[i]; }

  void insert(Var v, const std::vector<double>& activity) {
    grow(v + 1);
    if (position_[v] >= 0) return;
    position_[v] = static_cast<int>(heap_.size());
    heap_.push_back(v);
    sift_up(position_[v], activity);
  }

  // Called after the activity of v grew.
  void increased(Var v, const std::vector<double>& activity) {
    if (contains(v)) sift_up(position_[v], activity);
  }

  Var pop(const std::vector<double>& activity) {
    const Var top = heap_[0];
    const Var last = heap_.back();
    heap_.pop_back();
    position_[top] = -1;
    if (!heap_.empty()) {
      heap_[0] = last;
      position_[last] = 0;
      sift_down(0, activity);
    }
    return top;
  }

  void clear() {
    for (Var v : heap_) position_[v] = -1;
    heap_.clear();
  }

 private:
  static bool before(Var a, Var b, const std::vector<double>& activity) {
    return activity[a] > activity[b];
  }

  void sift_up(int i, const std::vector<double>& activity) {
    const Var v = heap_[i];
    while (i > 0) {
      const int parent = (i - 1) >> 1;
      if (!before(v, heap_[parent], activity)) break;
      heap_[i] = heap_[parent];
      position_[heap_[i]] = i;
      i = parent;
    }
    heap_[i] = v;
    position_[v] = i;
  }

  void sift_down(int i, const std::vector<double>& activity) {
    const Var v = heap_[i];
    const int n = static_cast<int>(heap_.size());
    for (;;) {
      int child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && before(heap_[child + 1], heap_[child], activity)) ++child;
      if (!before(heap_[child], v, activity)) break;
      heap_[i] = heap_[child];
      position_[heap_[i]] = i;
      i = child;
    }
    heap_[i] = v;
    position_[v] = i;
  }

  std::vector<Var> heap_;
  std::vector<int> position_;
};

}  // namespace cdcl
