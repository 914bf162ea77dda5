// The difference of Sharpe ratios and the studentized circular block
// bootstrap test built on it.
#include <algorithm>
#include <cmath>

#include "bootstrap.h"
#include "corvex.h"
#include "errors.h"
#include "kernels.h"

namespace cvx {
namespace {

double sharpeRatio(const double* x, R_xlen_t n) {
  const double mean = meanTwoPass(x, n);
  return mean / sdAround(x, n, mean);
}

// Two-pass extended-precision means of groups of four columns (a resample's
// levels and squares, or a block's centred moments), each exactly as
// meanTwoPass computes it. The sums are long chains of dependent x87
// additions; for whole resamples, too long for the processor to overlap on
// its own, the first pass of the next group runs inside the correction loops
// of the current one. The groups are independent and every sum keeps its
// own index order, so nothing changes but the time.
struct FirstPass {
  long double s0, s1, s2, s3;
};

using Group = const double* const*;  // four columns of n values

// Accumulators are locals, not members, so that they stay in registers.
CORVEX_ALWAYS_INLINE FirstPass firstPass(Group g, R_xlen_t n) {
  const double *g0 = g[0], *g1 = g[1], *g2 = g[2], *g3 = g[3];
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  for (R_xlen_t i = 0; i < n; ++i) {
    s0 += g0[i];
    s1 += g1[i];
    s2 += g2[i];
    s3 += g3[i];
  }
  return FirstPass{s0, s1, s2, s3};
}

// The correction sums of two columns of the current group, and the
// first-pass sums of the same two columns of the next group, in one loop:
// with the two means these accumulators fill the x87 register stack.
struct PairSums {
  long double t0, t1, u0, u1;
};

template <bool withNext>
CORVEX_ALWAYS_INLINE void correctTwo(const double* c0, const double* c1, long double s0,
                                     long double s1, const double* n0, const double* n1,
                                     R_xlen_t begin, R_xlen_t end, PairSums& sums) {
  long double t0 = sums.t0, t1 = sums.t1, u0 = sums.u0, u1 = sums.u1;
  for (R_xlen_t i = begin; i < end; ++i) {
    t0 += c0[i] - s0;
    t1 += c1[i] - s1;
    if (withNext) {
      u0 += n0[i];
      u1 += n1[i];
    }
  }
  sums = PairSums{t0, t1, u0, u1};
}

// Completes the means of `current` (whose first pass is `f`) into `means`,
// and returns the first pass of `next` when `withNext` (otherwise `next` is
// not read).
template <bool withNext>
CORVEX_ALWAYS_INLINE FirstPass finishMeans(Group current, const FirstPass& f, Group next,
                                           const Divisor& divide, double* means) {
  const R_xlen_t n = divide.n();
  const long double s0 = divide(f.s0), s1 = divide(f.s1), s2 = divide(f.s2),
                    s3 = divide(f.s3);
  // The two halves run over alternating stretches of rows: each stretch is
  // short enough for the processor to overlap the halves' independent
  // chains, and every sum still runs in index order.
  const R_xlen_t stretch = withNext ? 16 : n;  // blocks are short already
  PairSums a{0.0, 0.0, 0.0L, 0.0L}, b{0.0, 0.0, 0.0L, 0.0L};
  for (R_xlen_t begin = 0; begin < n; begin += stretch) {
    const R_xlen_t end = std::min(n, begin + stretch);
    correctTwo<withNext>(current[0], current[1], s0, s1, next[0], next[1], begin, end, a);
    correctTwo<withNext>(current[2], current[3], s2, s3, next[2], next[3], begin, end, b);
  }
  means[0] = finishedMean(s0, a.t0, divide);
  means[1] = finishedMean(s1, a.t1, divide);
  means[2] = finishedMean(s2, b.t0, divide);
  means[3] = finishedMean(s3, b.t1, divide);
  return FirstPass{a.u0, a.u1, b.u0, b.u1};
}

// The four columns of one resample: levels and squares of both series.
struct Resample {
  double* column[4];
};

// The statistic of one resample of n = blocks * blockSize rows whose four
// means are known: the distance of its difference from the observed one
// over its block-based standard error, with T the row count of the data.
double resampleDistance(const Resample& x, const double* moments, int blocks,
                        int blockSize, int T, double observedDifference,
                        ResampleBuffers& work) {
  const R_xlen_t n = static_cast<R_xlen_t>(blocks) * blockSize;
  const double *x1 = x.column[0], *x2 = x.column[1], *q1 = x.column[2], *q2 = x.column[3];
  const double mu1 = moments[0], mu2 = moments[1], gamma1 = moments[2],
               gamma2 = moments[3];

  double gradient[4];
  sharpeDifferenceGradient(mu1, mu2, gamma1, gamma2, gradient);

  // Block after block: the centred moments of its rows (and the squared
  // deviations of the standard deviations, summed in index order), then the
  // block's means. Blocks are short and independent, so the processor
  // overlaps them by itself.
  double* centred[4];
  for (int c = 0; c < 4; ++c) centred[c] = work.centred.data() + c * blockSize;
  double* means = work.blockMeans.data();
  const Divisor blockDivisor(blockSize);
  double ssq1 = 0.0, ssq2 = 0.0;
  for (int j = 0; j < blocks; ++j) {
    const R_xlen_t offset = static_cast<R_xlen_t>(j) * blockSize;
    for (int i = 0; i < blockSize; ++i) {
      const double d1 = x1[offset + i] - mu1, d2 = x2[offset + i] - mu2;
      ssq1 += d1 * d1;
      ssq2 += d2 * d2;
      centred[0][i] = d1;
      centred[1][i] = d2;
      centred[2][i] = q1[offset + i] - gamma1;
      centred[3][i] = q2[offset + i] - gamma2;
    }
    if (blockSize == 1) {  // the mean of one value is that value
      for (int c = 0; c < 4; ++c) means[4 * j + c] = centred[c][0];
    } else {
      const FirstPass f = firstPass(centred, blockSize);
      finishMeans<false>(centred, f, centred, blockDivisor, means + 4 * j);
    }
  }
  const double divisor = static_cast<double>(n - 1);
  const double difference =
      mu1 / std::sqrt(ssq1 / divisor) - mu2 / std::sqrt(ssq2 / divisor);

  // The long-run covariance from the outer products of the scaled block
  // means; Psi is symmetric, so its upper triangle is accumulated.
  const double rootB = std::pow(static_cast<double>(blockSize), 0.5);
  double upper[10] = {0.0};
  for (int j = 0; j < blocks; ++j) {
    double zeta[4];
    for (int c = 0; c < 4; ++c) zeta[c] = rootB * means[4 * j + c];
    for (int col = 0, k = 0; col < 4; ++col) {
      for (int row = 0; row <= col; ++row, ++k)
        upper[k] = upper[k] + zeta[row] * zeta[col];
    }
  }
  double psi[4][4];
  for (int col = 0, k = 0; col < 4; ++col) {
    for (int row = 0; row <= col; ++row, ++k) {
      psi[row][col] = psi[col][row] = upper[k] / static_cast<double>(blocks);
    }
  }
  // q = (d' Psi) d, every sum in index order.
  double q = 0.0;
  for (int col = 0; col < 4; ++col) {
    double w = psi[0][col] * gradient[0];
    for (int row = 1; row < 4; ++row) w += psi[row][col] * gradient[row];
    q += w * gradient[col];
  }
  const double se = std::sqrt(q / static_cast<double>(T));
  return std::fabs(difference - observedDifference) / se;
}

// Draws one resample: `blocks` starts, one unif_rand() each, and copies the
// rows of each block from its start towards row T, continuing at row 0.
// blockSize <= rows, so a block wraps at most once. Plain loops: blocks are
// short, and a library copy per block would cost more than the rows.
void drawResample(const double* const* source, int rows, int blocks, int blockSize,
                  const Resample& x) {
  if (blockSize == 1) {  // ordinary resampling of single rows
    for (int j = 0; j < blocks; ++j) {
      const int row = uniformIndex(rows);
      for (int c = 0; c < 4; ++c) x.column[c][j] = source[c][row];
    }
    return;
  }
  R_xlen_t p = 0;
  for (int j = 0; j < blocks; ++j) {
    const int start = uniformIndex(rows);
    const int head = std::min(blockSize, rows - start);
    for (int c = 0; c < 4; ++c) {
      double* dest = x.column[c] + p;
      const double* from = source[c];
      for (int k = 0; k < head; ++k) dest[k] = from[start + k];
      for (int k = head; k < blockSize; ++k) dest[k] = from[k - head];
    }
    p += blockSize;
  }
}

}  // namespace

void requireValidBlockSize(int blockSize) {
  if (blockSize < 1) Rcpp::stop("blockSize must be a positive integer");
}

void requireValidResampleCount(int numResamples) {
  if (numResamples < 0) Rcpp::stop("numResamples must not be negative");
}

double sharpeRatioDiffOf(const double* first, const double* second, int rows) {
  return sharpeRatio(first, rows) - sharpeRatio(second, rows);
}

double bootstrapPValue(const double* first, const double* second, int rows, int blockSize,
                       int numResamples, double nullDifference,
                       const ObservedStatistic& observed, ResampleBuffers& buffers) {
  const double observedDistance =
      std::fabs(observed.difference - nullDifference) / observed.standardError;
  const int blocks = rows / blockSize;
  double count = 1.0;
  // With no complete block every resample is empty: nothing is drawn and its
  // statistic is NaN, so nothing counts.
  if (blocks > 0 && numResamples > 0) {
    const R_xlen_t length = static_cast<R_xlen_t>(blocks) * blockSize;
    buffers.resamples.resize(8 * static_cast<size_t>(length));
    buffers.centred.resize(4 * static_cast<size_t>(blockSize));
    buffers.blockMeans.resize(4 * static_cast<size_t>(blocks));
    // Squares of the data rows, formed once: a resampled row's square is
    // the square of its source row.
    buffers.sourceSquares.resize(2 * static_cast<size_t>(rows));
    double* squares = buffers.sourceSquares.data();
    for (int t = 0; t < rows; ++t) {
      squares[t] = first[t] * first[t];
      squares[rows + t] = second[t] * second[t];
    }
    const double* const source[4] = {first, second, squares, squares + rows};

    // Two resamples in flight: resample m + 1 is drawn before the statistic
    // of resample m is finished, so the first pass of its means overlaps
    // m's correction pass. Resample m's draws still all come before m + 1's:
    // the stream is the one of drawing and finishing each in turn.
    Resample current, next;
    for (int c = 0; c < 4; ++c) {
      current.column[c] = buffers.resamples.data() + c * length;
      next.column[c] = buffers.resamples.data() + (4 + c) * length;
    }
    drawResample(source, rows, blocks, blockSize, current);
    const Divisor resampleDivisor(length);
    FirstPass f = firstPass(current.column, length);
    for (int m = 0; m < numResamples; ++m) {
      const bool more = m + 1 < numResamples;
      if (more) drawResample(source, rows, blocks, blockSize, next);
      double moments[4];
      f = finishMeans<true>(current.column, f, (more ? next : current).column,
                            resampleDivisor, moments);
      const double distance = resampleDistance(current, moments, blocks, blockSize, rows,
                                               observed.difference, buffers);
      if (distance >= observedDistance) count += 1.0;
      std::swap(current, next);
    }
  }
  return count / (static_cast<double>(numResamples) + 1.0);
}

}  // namespace cvx

double sharpeRatioDiff(Rcpp::NumericMatrix returns) {
  if (returns.ncol() < 2) cvx::throwIndexOutOfBounds();
  const int rows = returns.nrow();
  return cvx::sharpeRatioDiffOf(returns.begin(), returns.begin() + rows, rows);
}

Rcpp::List corvex(Rcpp::NumericMatrix returns, int blockSize, int numResamples,
                  double nullDifference) {
  cvx::requireValidBlockSize(blockSize);
  cvx::requireValidResampleCount(numResamples);
  cvx::ObservedStatistic observed;
  observed.difference = sharpeRatioDiff(returns);
  observed.standardError = computeSeParzenPw(returns);
  cvx::ResampleBuffers buffers;
  const int rows = returns.nrow();
  const double pValue =
      cvx::bootstrapPValue(returns.begin(), returns.begin() + rows, rows, blockSize,
                           numResamples, nullDifference, observed, buffers);
  return Rcpp::List::create(Rcpp::Named("Difference") = observed.difference,
                            Rcpp::Named("p.Value") = pValue);
}
