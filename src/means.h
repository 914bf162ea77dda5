// The library-wide mean and standard deviation over contiguous doubles. Every
// statistic takes its means here, so the test, the HAC estimator and the
// helpers agree to the last bit.
#ifndef CORVEX_MEANS_H
#define CORVEX_MEANS_H

#include <Rcpp.h>

#include <cmath>

// The resample loop's small kernels must inline for their accumulators to
// stay in registers.
#define CORVEX_ALWAYS_INLINE inline __attribute__((always_inline))

namespace cvx {

// Division by a count n. For a power of two it is a scaling by 2^-k, exact
// in extended precision, so a multiplication by the exact reciprocal gives
// the same bits as the (much slower) x87 division; block sizes 1, 2, 4 and
// 8 are common candidates.
class Divisor {
 public:
  explicit Divisor(R_xlen_t n)
      : n_(n), powerOfTwo_(n > 0 && (n & (n - 1)) == 0), reciprocal_(1.0L / n) {}
  long double operator()(long double x) const {
    return powerOfTwo_ ? x * reciprocal_ : x / n_;
  }
  R_xlen_t n() const { return n_; }
  bool powerOfTwo() const { return powerOfTwo_; }

 private:
  R_xlen_t n_;
  bool powerOfTwo_;
  long double reciprocal_;
};

// The last step of the two-pass mean: the first-pass mean s rounded to
// double, or, when that is finite, s corrected by t / n (t the sum of the
// deviations from s), rounded to double. Both candidates are formed and the
// choice is made on the rounded values, a select in place of a branch on
// x87 values.
CORVEX_ALWAYS_INLINE double selectMean(double plain, double corrected) {
  return std::isfinite(plain) ? corrected : plain;
}

CORVEX_ALWAYS_INLINE double finishedMean(long double s, long double t,
                                         const Divisor& divide) {
  return selectMean(static_cast<double>(s), static_cast<double>(s + divide(t)));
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
  return finishedMean(s, t, Divisor(n));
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
