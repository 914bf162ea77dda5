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

// Two-pass extended-precision means of four series at once. Each sum keeps
// its own index order, so every mean equals meanTwoPass of its series; the
// four independent accumulators only let the passes overlap.
struct FourMeans {
  double value[4];
};

FourMeans fourMeans(const double* a, const double* b, const double* c, const double* d,
                    R_xlen_t n) {
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  for (R_xlen_t i = 0; i < n; ++i) {
    s0 += a[i];
    s1 += b[i];
    s2 += c[i];
    s3 += d[i];
  }
  s0 /= n;
  s1 /= n;
  s2 /= n;
  s3 /= n;
  // The correction sums, two series at a time: all eight accumulators would
  // not fit the x87 register stack.
  long double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    t0 += a[i] - s0;
    t1 += b[i] - s1;
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    t2 += c[i] - s2;
    t3 += d[i] - s3;
  }
  const auto corrected = [n](long double s, long double t) {
    return static_cast<double>(std::isfinite(static_cast<double>(s)) ? s + t / n : s);
  };
  return FourMeans{{corrected(s0, t0), corrected(s1, t1), corrected(s2, t2), corrected(s3, t3)}};
}

long double correctedMean(long double s, long double t, R_xlen_t n) {
  return std::isfinite(static_cast<double>(s)) ? s + t / n : s;
}

// The two-pass extended-precision mean of every block of b consecutive
// values of each of the four columns, into out[4 * block + column]. Every
// mean is computed exactly as meanTwoPass computes it; the next block's
// first pass runs inside this block's correction loops, so the latency
// chains of two blocks overlap (they are independent).
void blockMeans(double* const* v, int blocks, int b, double* out) {
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  for (int i = 0; i < b; ++i) {
    s0 += v[0][i];
    s1 += v[1][i];
    s2 += v[2][i];
    s3 += v[3][i];
  }
  for (int j = 0; j < blocks; ++j) {
    const R_xlen_t here = static_cast<R_xlen_t>(j) * b;
    const R_xlen_t next = (j + 1 < blocks) ? here + b : here;  // last block: a dummy pass
    s0 /= b;
    s1 /= b;
    s2 /= b;
    s3 /= b;
    long double t0 = 0.0, t1 = 0.0, n0 = 0.0L, n1 = 0.0L;
    for (int i = 0; i < b; ++i) {
      t0 += v[0][here + i] - s0;
      t1 += v[1][here + i] - s1;
      n0 += v[0][next + i];
      n1 += v[1][next + i];
    }
    long double t2 = 0.0, t3 = 0.0, n2 = 0.0L, n3 = 0.0L;
    for (int i = 0; i < b; ++i) {
      t2 += v[2][here + i] - s2;
      t3 += v[3][here + i] - s3;
      n2 += v[2][next + i];
      n3 += v[3][next + i];
    }
    out[4 * j] = static_cast<double>(correctedMean(s0, t0, b));
    out[4 * j + 1] = static_cast<double>(correctedMean(s1, t1, b));
    out[4 * j + 2] = static_cast<double>(correctedMean(s2, t2, b));
    out[4 * j + 3] = static_cast<double>(correctedMean(s3, t3, b));
    s0 = n0;
    s1 = n1;
    s2 = n2;
    s3 = n3;
  }
}

// The statistic of one resample of n = blocks * blockSize rows held in the
// buffers (levels and squares of both series): the distance of its
// difference from the observed one over its block-based standard error,
// with T the row count of the data.
double resampleDistance(ResampleBuffers& x, int blocks, int blockSize, int T,
                        double observedDifference) {
  const R_xlen_t n = static_cast<R_xlen_t>(blocks) * blockSize;
  const double* x1 = x.first.data();
  const double* x2 = x.second.data();
  const double* q1 = x.firstSquared.data();
  const double* q2 = x.secondSquared.data();
  const FourMeans moments = fourMeans(x1, x2, q1, q2, n);
  const double mu1 = moments.value[0], mu2 = moments.value[1];
  const double gamma1 = moments.value[2], gamma2 = moments.value[3];

  const double v1 = gamma1 - mu1 * mu1, v2 = gamma2 - mu2 * mu2;
  const double c1 = v1 * std::sqrt(v1), c2 = v2 * std::sqrt(v2);
  const double gradient[4] = {gamma1 / c1, -gamma2 / c2, (mu1 * -0.5) / c1, (mu2 * 0.5) / c2};

  // The centred moments of every row, and the squared deviations of the
  // standard deviations summed in index order.
  double* centred[4];
  for (int c = 0; c < 4; ++c) centred[c] = x.centred.data() + c * n;
  double ssq1 = 0.0, ssq2 = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d1 = x1[i] - mu1, d2 = x2[i] - mu2;
    ssq1 += d1 * d1;
    ssq2 += d2 * d2;
    centred[0][i] = d1;
    centred[1][i] = d2;
    centred[2][i] = q1[i] - gamma1;
    centred[3][i] = q2[i] - gamma2;
  }
  // The long-run covariance from the outer products of the scaled block
  // means; Psi is symmetric, so its upper triangle is accumulated.
  double* means = x.blockMeans.data();
  if (blockSize == 1) {  // the mean of one value is that value
    for (int j = 0; j < blocks; ++j) {
      for (int c = 0; c < 4; ++c) means[4 * j + c] = centred[c][j];
    }
  } else {
    blockMeans(centred, blocks, blockSize, means);
  }
  const double rootB = std::pow(static_cast<double>(blockSize), 0.5);
  double upper[10] = {0.0};
  for (int j = 0; j < blocks; ++j) {
    double zeta[4];
    for (int c = 0; c < 4; ++c) zeta[c] = rootB * means[4 * j + c];
    for (int col = 0, k = 0; col < 4; ++col) {
      for (int row = 0; row <= col; ++row, ++k) upper[k] = upper[k] + zeta[row] * zeta[col];
    }
  }
  const double divisor = static_cast<double>(n - 1);
  const double difference = mu1 / std::sqrt(ssq1 / divisor) - mu2 / std::sqrt(ssq2 / divisor);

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

// Copies rows [start, start + count) of the source columns (levels and their
// squares) to position p of the resample. A plain loop: blocks are short,
// and a library copy per block would cost more than the rows.
void copyRows(const double* const* source, ResampleBuffers& x, int start, int count,
              R_xlen_t p) {
  double* const dest[4] = {x.first.data() + p, x.second.data() + p,
                           x.firstSquared.data() + p, x.secondSquared.data() + p};
  for (int c = 0; c < 4; ++c) {
    const double* from = source[c] + start;
    for (int k = 0; k < count; ++k) dest[c][k] = from[k];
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
    buffers.first.resize(length);
    buffers.second.resize(length);
    buffers.firstSquared.resize(length);
    buffers.secondSquared.resize(length);
    buffers.centred.resize(4 * static_cast<size_t>(length));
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

    for (int m = 0; m < numResamples; ++m) {
      R_xlen_t p = 0;
      for (int j = 0; j < blocks; ++j) {
        // A block runs from its start towards row T and continues at row 0;
        // blockSize <= rows, so it wraps at most once.
        const int start = static_cast<int>(rows * unif_rand());
        const int head = std::min(blockSize, rows - start);
        copyRows(source, buffers, start, head, p);
        copyRows(source, buffers, 0, blockSize - head, p + head);
        p += blockSize;
      }
      const double distance =
          resampleDistance(buffers, blocks, blockSize, rows, observed.difference);
      if (distance >= observedDistance) count += 1.0;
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
