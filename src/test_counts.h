// What a test counts over its resample statistics as they arrive: the
// resamples as extreme as the observed one, whether any was finite, and
// the order statistic its interval needs. Every resample test (the
// bootstrap's, the self-normalized bootstrap's) counts through this, so
// that their p-values and intervals are formed by the same arithmetic.
#ifndef CORVEX_TEST_COUNTS_H
#define CORVEX_TEST_COUNTS_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "bootstrap.h"

namespace cvx {

// The `rank` largest of a stream of numbers (NaN offered is ignored), in a
// heap of `rank` entries whatever the stream's length: the order statistic
// an interval needs without keeping every resample.
class LargestOf {
 public:
  explicit LargestOf(int rank) : rank_(rank) { heap_.reserve(rank); }
  void offer(double value) {
    if (rank_ == 0 || std::isnan(value)) return;
    if (static_cast<int>(heap_.size()) < rank_) {
      heap_.push_back(value);
      std::push_heap(heap_.begin(), heap_.end(), std::greater<double>());
    } else if (value > heap_.front()) {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<double>());
      heap_.back() = value;
      std::push_heap(heap_.begin(), heap_.end(), std::greater<double>());
    }
  }
  // The rank-th largest: Inf for rank 0, NaN when fewer numbers came.
  double value() const {
    if (rank_ == 0) return INFINITY;
    if (static_cast<int>(heap_.size()) < rank_) return NAN;
    return heap_.front();
  }

 private:
  int rank_;
  std::vector<double> heap_;
};

// The counts of a test whose observed statistic is `centred` / `scale`
// (the estimate minus the null, over the standard error or the
// normaliser): a statistic's distance is |t| two-sided (direction 0), t
// for "greater" (1), -t for "less" (-1), the negation exact, so that
// -t* >= -t is t* <= t to the bit.
class StatisticCounter {
 public:
  StatisticCounter(double centred, double scale, int direction, int rank)
      : direction_(direction), largest_(rank) {
    const double signedStatistic = centred / scale;
    observedDistance_ = direction == 0  ? std::fabs(centred) / scale
                        : direction > 0 ? signedStatistic
                                        : -signedStatistic;
  }
  void offer(double statistic) {
    const double d = direction_ == 0  ? std::fabs(statistic)
                     : direction_ > 0 ? statistic
                                      : -statistic;
    if (d >= observedDistance_) counts_.exceedances += 1.0;
    counts_.anyFinite = counts_.anyFinite || std::isfinite(statistic);
    largest_.offer(d);
  }
  TestCounts result() {
    counts_.kth = largest_.value();
    return counts_;
  }

 private:
  int direction_;
  double observedDistance_;
  LargestOf largest_;
  TestCounts counts_;
};

// The checks of a test's direction and rank, made before anything is
// drawn.
inline void requireValidCounting(int direction, int rank, int numResamples) {
  if (direction < -1 || direction > 1) Rcpp::stop("direction must be -1, 0 or 1");
  if (rank < 0 || rank > numResamples)
    Rcpp::stop("rank must lie between 0 and numResamples");
}

}  // namespace cvx

#endif
