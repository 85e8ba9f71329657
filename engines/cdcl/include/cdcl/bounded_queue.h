// Fixed-capacity window over the most recent values with a running sum, used
// for the moving averages that drive restarts.
#pragma once

#include <cstdint>
#include <vector>

namespace cdcl {

class BoundedQueue {
 public:
  void init(uint32_t capacity) {
    values_.assign(capacity, 0);
    head_ = 0;
    count_ = 0;
    sum_ = 0;
  }
  void push(uint32_t x) {
    if (count_ == values_.size()) {
      sum_ -= values_[head_];
    } else {
      ++count_;
    }
    values_[head_] = x;
    sum_ += x;
    if (++head_ == values_.size()) head_ = 0;
  }
  bool full() const { return count_ == values_.size() && count_ > 0; }
  double average() const { return count_ ? static_cast<double>(sum_) / count_ : 0.0; }
  void clear() {
    head_ = 0;
    count_ = 0;
    sum_ = 0;
  }

 private:
  std::vector<uint32_t> values_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t sum_ = 0;
};

}  // namespace cdcl
