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

template <typename Element>
FourMeans fourMeans(R_xlen_t n, Element element) {
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L, s3 = 0.0L;
  for (R_xlen_t i = 0; i < n; ++i) {
    double e0, e1, e2, e3;
    element(i, e0, e1, e2, e3);
    s0 += e0;
    s1 += e1;
    s2 += e2;
    s3 += e3;
  }
  s0 /= n;
  s1 /= n;
  s2 /= n;
  s3 /= n;
  long double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    double e0, e1, e2, e3;
    element(i, e0, e1, e2, e3);
    t0 += e0 - s0;
    t1 += e1 - s1;
    t2 += e2 - s2;
    t3 += e3 - s3;
  }
  const auto corrected = [n](long double s, long double t) {
    return static_cast<double>(R_FINITE(static_cast<double>(s)) ? s + t / n : s);
  };
  return FourMeans{{corrected(s0, t0), corrected(s1, t1), corrected(s2, t2), corrected(s3, t3)}};
}

// The statistic of one resample held in x1, x2 (n = l * b rows): the
// distance of its difference from the observed one over its block-based
// standard error, with T the row count of the data.
double resampleDistance(const double* x1, const double* x2, int blocks, int blockSize,
                        int T, double observedDifference) {
  const R_xlen_t n = static_cast<R_xlen_t>(blocks) * blockSize;
  const FourMeans moments =
      fourMeans(n, [&](R_xlen_t i, double& e0, double& e1, double& e2, double& e3) {
        e0 = x1[i];
        e1 = x2[i];
        e2 = x1[i] * x1[i];
        e3 = x2[i] * x2[i];
      });
  const double mu1 = moments.value[0], mu2 = moments.value[1];
  const double gamma1 = moments.value[2], gamma2 = moments.value[3];

  double ssq1 = 0.0, ssq2 = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d1 = x1[i] - mu1, d2 = x2[i] - mu2;
    ssq1 += d1 * d1;
    ssq2 += d2 * d2;
  }
  const double divisor = static_cast<double>(n - 1);
  const double difference = mu1 / std::sqrt(ssq1 / divisor) - mu2 / std::sqrt(ssq2 / divisor);

  const double v1 = gamma1 - mu1 * mu1, v2 = gamma2 - mu2 * mu2;
  const double c1 = v1 * std::sqrt(v1), c2 = v2 * std::sqrt(v2);
  double gradient[4];
  gradient[0] = gamma1 / c1;
  gradient[1] = -gamma2 / c2;
  gradient[2] = (mu1 * -0.5) / c1;
  gradient[3] = (mu2 * 0.5) / c2;

  // Long-run covariance from the block means of the centred moments.
  const double rootB = std::pow(static_cast<double>(blockSize), 0.5);
  double psi[16] = {0.0};
  for (int j = 0; j < blocks; ++j) {
    const double* b1 = x1 + static_cast<R_xlen_t>(j) * blockSize;
    const double* b2 = x2 + static_cast<R_xlen_t>(j) * blockSize;
    double m[4];
    if (blockSize == 1) {  // the mean of one value is that value
      m[0] = b1[0] - mu1;
      m[1] = b2[0] - mu2;
      m[2] = b1[0] * b1[0] - gamma1;
      m[3] = b2[0] * b2[0] - gamma2;
    } else {
      const FourMeans blockMeans =
          fourMeans(blockSize, [&](R_xlen_t i, double& e0, double& e1, double& e2, double& e3) {
            e0 = b1[i] - mu1;
            e1 = b2[i] - mu2;
            e2 = b1[i] * b1[i] - gamma1;
            e3 = b2[i] * b2[i] - gamma2;
          });
      for (int c = 0; c < 4; ++c) m[c] = blockMeans.value[c];
    }
    double zeta[4];
    for (int c = 0; c < 4; ++c) zeta[c] = rootB * m[c];
    for (int col = 0; col < 4; ++col) {
      for (int row = 0; row < 4; ++row) psi[4 * col + row] = psi[4 * col + row] + zeta[row] * zeta[col];
    }
  }
  for (double& entry : psi) entry = entry / static_cast<double>(blocks);
  // q = (d' Psi) d, every sum in index order.
  double q = 0.0;
  for (int col = 0; col < 4; ++col) {
    double w = psi[4 * col] * gradient[0];
    for (int row = 1; row < 4; ++row) w += psi[4 * col + row] * gradient[row];
    q += w * gradient[col];
  }
  const double se = std::sqrt(q / static_cast<double>(T));
  return std::fabs(difference - observedDifference) / se;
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
  const R_xlen_t length = static_cast<R_xlen_t>(blocks) * blockSize;
  buffers.first.resize(length);
  buffers.second.resize(length);
  double* x1 = buffers.first.data();
  double* x2 = buffers.second.data();

  double count = 1.0;
  // With no complete block every resample is empty: nothing is drawn and its
  // statistic is NaN, so nothing counts.
  if (blocks > 0) {
    for (int m = 0; m < numResamples; ++m) {
      R_xlen_t p = 0;
      for (int j = 0; j < blocks; ++j) {
        // A block runs from its start towards row T and continues at row 0.
        const int start = static_cast<int>(rows * unif_rand());
        const int head = std::min(blockSize, rows - start);
        std::copy_n(first + start, head, x1 + p);
        std::copy_n(second + start, head, x2 + p);
        p += head;
        const int wrapped = blockSize - head;  // blockSize <= rows: at most one wrap
        std::copy_n(first, wrapped, x1 + p);
        std::copy_n(second, wrapped, x2 + p);
        p += wrapped;
      }
      const double distance =
          resampleDistance(x1, x2, blocks, blockSize, rows, observed.difference);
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
