// The pieces of a resample's studentized statistic that the pair test and
// the joint resampling of a universe share, so that both compute every
// statistic with the same operations in the same order.
#ifndef CORVEX_STATISTIC_H
#define CORVEX_STATISTIC_H

#include <cmath>

#include "bootstrap.h"
#include "extended.h"
#include "gradient.h"
#include "means.h"

namespace cvx {

// The means of the blocks of a resample whose block j starts at starts[j]
// (rows of four doubles), four per block, from the resample's four means:
// the rows centred, then each block's two-pass mean (a block of one row is
// that row). The sums of squared deviations of the first two columns, in
// row order, are added to ssq[0] and ssq[1].
inline const double* blockMeansOfResample(const double* const* starts, int blocks,
                                          int blockSize, const double* moments,
                                          ResampleBuffers& work, double* ssq) {
  if (blockSize == 1) {
    centreRows(starts, blocks, blockSize, moments, work.centred.data(), ssq);
    return work.centred.data();
  }
  double* plain = work.blockPlain.data();
  double* corrected = work.blockMeans.data();
  centredBlockMeans(starts, blocks, blockSize, moments, Divisor(blockSize),
                    work.centred.data(), plain, corrected, ssq);
  for (R_xlen_t k = 0; k < 4 * static_cast<R_xlen_t>(blocks); ++k) {
    corrected[k] = selectMean(plain[k], corrected[k]);
  }
  return corrected;
}

// (difference - observedDifference) / se for a resample of T periods,
// se from the long-run covariance psi (4 x 4, symmetric) and the gradient
// at the resample's four means.
inline double statisticFromPsi(const double (&psi)[4][4], const double* gradient, int T,
                               double difference, double observedDifference) {
  // q = (d' Psi) d, every sum in index order.
  double q = 0.0;
  for (int col = 0; col < 4; ++col) {
    double w = psi[0][col] * gradient[0];
    for (int row = 1; row < 4; ++row) w += psi[row][col] * gradient[row];
    q += w * gradient[col];
  }
  const double se = std::sqrt(q / static_cast<double>(T));
  return (difference - observedDifference) / se;
}

// The same, psi from the upper triangle (column by column) of the summed
// outer products of the resample's scaled block means over `blocks`
// blocks, and the gradient at its four means (mu1, mu2, gamma1, gamma2).
inline double studentizedStatistic(const double* upper, const double* moments, int blocks,
                                   int T, double difference, double observedDifference) {
  double gradient[4];
  sharpeDifferenceGradient(moments[0], moments[1], moments[2], moments[3], gradient);
  double psi[4][4];
  for (int col = 0, k = 0; col < 4; ++col) {
    for (int row = 0; row <= col; ++row, ++k) {
      psi[row][col] = psi[col][row] = upper[k] / static_cast<double>(blocks);
    }
  }
  return statisticFromPsi(psi, gradient, T, difference, observedDifference);
}

}  // namespace cvx

#endif
