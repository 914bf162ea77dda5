// The library-wide mean and standard deviation over contiguous doubles. Every
// statistic takes its means here, so the test, the HAC estimator and the
// helpers agree to the last bit.
#ifndef CORVEX_KERNELS_H
#define CORVEX_KERNELS_H

#include <Rcpp.h>

#include <cmath>

// The resample loop's small kernels must inline for their accumulators to
// stay in registers.
#define CORVEX_ALWAYS_INLINE inline __attribute__((always_inline))

namespace cvx {

// The second step of the two-pass mean: s, the first-pass sum divided by n,
// corrected by the mean deviation t / n when s is finite.
CORVEX_ALWAYS_INLINE long double correctedMean(long double s, long double t, R_xlen_t n) {
  return std::isfinite(static_cast<double>(s)) ? s + t / n : s;
}

// Two-pass mean in extended precision: the sum in index order, divided by n,
// then corrected by the mean deviation when the first pass is finite. For
// n = 0 the quotient 0/0 gives NaN.
inline double meanTwoPass(const double* x, R_xlen_t n) {
  long double s = 0.0L;
  for (R_xlen_t i = 0; i < n; ++i) s += x[i];
  s /= n;
  long double t = 0.0;
  if (std::isfinite(static_cast<double>(s))) {
    for (R_xlen_t i = 0; i < n; ++i) t += x[i] - s;
  }
  return static_cast<double>(correctedMean(s, t, n));
}

// Standard deviation with divisor n - 1 around a mean taken by meanTwoPass;
// the squared deviations are summed in ordinary double precision.
inline double sdAround(const double* x, R_xlen_t n, double mean) {
  double ssq = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    const double d = x[i] - mean;
    ssq += d * d;
  }
  return std::sqrt(ssq / static_cast<double>(n - 1));
}

}  // namespace cvx

#endif
