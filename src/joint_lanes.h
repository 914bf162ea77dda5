// The per-pair arithmetic of the joint resampling, in vector lanes where a
// run of pairs allows: each pair's cross sums and statistic to the bit as
// the scalar loop computes them, which takes a run's last pairs and the
// runs of one.
#ifndef CORVEX_JOINT_LANES_H
#define CORVEX_JOINT_LANES_H

namespace cvx {

// Consecutive pairs that share their first strategy and whose second
// strategies are consecutive columns (every pair i < j of a universe is
// N - 1 such runs): their cross products run over contiguous memory.
struct PairRun {
  int first, secondFrom, pairFrom, length;
};

// The four cross sums of every pair of a run, each from 0 in block order:
// with z the scaled block means of the first strategy (x) and of its
// squares (q), and of the second, the pair test's sums of z0 z1, z1 z2,
// z0 z3 and z2 z3.
struct CrossSums {
  double *a01, *a12, *a03, *a23;
};

// What a resample gives each strategy: its Sharpe ratio, its halves of the
// gradient as the first (g0, g2) and as the second (g1, g3) strategy of a
// pair, and its own entries of psi.
struct PerStrategy {
  const double *sharpe, *g0, *g1, *g2, *g3, *pxx, *pxq, *pqq;
};

// The cross sums of the run's pairs into `sums` (at the pairs' positions),
// from zx and zq, the strategies' scaled block means, block-major (entry
// k * N + s for block k of strategy s).
void crossSums(const PairRun& run, int blocks, int N, const double* zx, const double* zq,
               const CrossSums& sums);

// The signed statistics of the run's pairs into statistics[p], from their
// cross sums and the strategies' own values: statisticFromPsi's, pair by
// pair.
void finishRun(const PairRun& run, const PerStrategy& own, const CrossSums& sums,
               double perBlock, int T, const double* observedDifference,
               double* statistics);

}  // namespace cvx

#endif
