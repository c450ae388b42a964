// Running minimum, maximum, mean and spread of a column's numbers, added one
// value (or one value with its count) at a time and mergeable, so the
// figures of a dictionary and of streamed cells combine into one. Uses
// Welford's update and Chan's merge, which stay accurate where summing
// squares would cancel.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel::model {

class NumericMoments {
 public:
  void Add(double x, uint64_t count = 1) {
    if (count == 0) return;
    if (n_ == 0) {
      min_ = max_ = x;
    } else {
      min_ = std::min(min_, x);
      max_ = std::max(max_, x);
    }
    const double c = static_cast<double>(count);
    const double total = static_cast<double>(n_) + c;
    const double delta = x - mean_;
    mean_ += delta * c / total;
    m2_ += delta * (x - mean_) * c;
    n_ += count;
  }

  void Merge(const NumericMoments& o) {
    if (o.n_ == 0) return;
    if (n_ == 0) {
      *this = o;
      return;
    }
    const double a = static_cast<double>(n_), b = static_cast<double>(o.n_);
    const double delta = o.mean_ - mean_;
    mean_ += delta * b / (a + b);
    m2_ += o.m2_ + delta * delta * a * b / (a + b);
    min_ = std::min(min_, o.min_);
    max_ = std::max(max_, o.max_);
    n_ += o.n_;
  }

  uint64_t Count() const { return n_; }
  double Min() const { return min_; }
  double Max() const { return max_; }
  double Mean() const { return mean_; }
  // Sample standard deviation (n - 1 in the divisor); 0 below two values.
  double StdDev() const { return n_ < 2 ? 0 : std::sqrt(std::max(0.0, m2_ / static_cast<double>(n_ - 1))); }

 private:
  uint64_t n_ = 0;
  double min_ = 0, max_ = 0, mean_ = 0, m2_ = 0;
};

}  // namespace quorvel::model
