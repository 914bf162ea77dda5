// Pairwise-complete periods in the joint resampling of a universe: a pair
// that misses periods is judged on the rows of each resample of the whole
// calendar where both of its strategies report.
#ifndef CORVEX_JOINT_PAIRWISE_H
#define CORVEX_JOINT_PAIRWISE_H

#include <vector>

namespace cvx {

// The pairs of a universe that miss periods: each judged on the periods
// where both of its strategies report, inside the resamples of the whole
// calendar. What is a strategy's alone is laid out once per call, for every
// calendar row t (strategy-major): whether it reports there, its value, and
// whether the block of blockSize rows from t (circularly) is all there,
// with that block's sums of the values and of their squares. A resample
// then costs a pair only the blocks that can meet the span of its common
// periods, and a block both strategies fill whole costs it four loads.
struct PairwisePart {
  int T = 0, blockSize = 0, from = 0, pairs = 0;
  std::vector<char> present, whole;
  std::vector<double> value, blockX, blockQ;
  // Per pair: its strategies and the first and last calendar rows where
  // both report (lo = -1 when there is none).
  std::vector<int> first, second, lo, hi;
};

// A resample's blocks in the order of their starts, and for every row t
// the number of blocks starting before it (before[T] = blocks): the
// blocks that can meet rows lo..hi are then one or two ranges of `sorted`.
struct SortedStarts {
  std::vector<int> sorted, before, position;
};

// The part for pairs from .. to - 1 (0-based columns first[p], second[p] of
// the T x N column-major `returns`, NaN where a strategy does not report).
PairwisePart pairwisePart(const double* returns, int T, int N, int blockSize,
                          const int* first, const int* second, int from, int to);

// `blocks` 0-based block starts into `out`.
void sortStarts(const int* starts, int blocks, int T, SortedStarts& out);

// The signed statistic of the part's pair k (see joint.cpp); `scratch` is
// the caller's, reused from one call to the next.
double pairwiseStatistic(const PairwisePart& part, int k, const SortedStarts& sorted,
                         double observedDifference, std::vector<double>& scratch);

}  // namespace cvx

#endif
