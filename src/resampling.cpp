// Resampling sequences: the circular block sequence, the stationary
// sequence, and the sampling primitive beneath them. Starts are drawn with
// uniformIndex (random_index.h), the rule of RcppArmadillo's sample, so R's seed
// replays them.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "resampling.h"

#include <RcppArmadilloExtensions/sample.h>

#include <algorithm>
#include <cstdint>

#include "corvex.h"
#include "frame.h"
#include "random_index.h"

namespace cvx {

void requireValidMeanBlockLength(int meanBlockLength) {
  if (meanBlockLength < 1) Rcpp::stop("meanBlockLength must be at least 1");
}

void drawStationarySequence(int seriesLength, int meanBlockLength, int sequenceLength,
                            int* out) {
  const int n = seriesLength;
  std::int64_t last = -1;
  InterruptPoll poll;
  while (last < sequenceLength - 1) {
    const int start = 1 + cvx::uniformIndex(n);
    const double p = 1.0 / meanBlockLength;
    // Rcpp's geometric generator: a Poisson draw with an exponential mean.
    const double failures = Rf_rpois(exp_rand() * ((1 - p) / p));
    const double length = 1 + failures;
    // R's coercion of the length to an integer: out of range becomes NA,
    // which can form no block range.
    if (!(length < 2147483648.0))
      throw std::range_error("upper value must be greater than lower value");
    const std::int64_t blockLength = static_cast<int>(length);
    // A block wraps past the last row as often as it needs: a block longer
    // than the series repeats it, where reading it from a table of two
    // copies would leave rows without a number. Offsets past the result
    // are not written.
    const std::int64_t writable = std::min(blockLength, sequenceLength - (last + 1));
    for (std::int64_t k = 0; k < writable; ++k) {
      out[last + 1 + k] = static_cast<int>((start - 1 + k) % n) + 1;
    }
    last += blockLength;
    poll.tick(writable + 1);
  }
}

}  // namespace cvx

Rcpp::IntegerVector C(Rcpp::IntegerVector first, Rcpp::IntegerVector second) {
  const R_xlen_t n1 = first.size(), n2 = second.size();
  Rcpp::IntegerVector out(Rcpp::no_init(n1 + n2));
  std::copy_n(first.begin(), n1, out.begin());
  std::copy_n(second.begin(), n2, out.begin() + n1);
  return out;
}

Rcpp::IntegerVector cbbSequence(int seriesLength, int blockSize) {
  // Range checks first, before anything is drawn; blockSize first, so that
  // 0 never reaches the division.
  Rcpp::Range(1, blockSize);
  Rcpp::Range(1, seriesLength);
  const int n = seriesLength, b = blockSize, blocks = n / b;
  Rcpp::IntegerVector out(Rcpp::no_init(static_cast<R_xlen_t>(blocks) * b));
  int* dest = out.begin();
  for (int i = 0; i < blocks; ++i) {
    const int start = cvx::uniformIndex(n);
    for (int k = 0; k < b; ++k) *dest++ = (start + k) % n + 1;
  }
  return out;
}

Rcpp::IntegerVector sbSequenceCpp(int seriesLength, int meanBlockLength,
                                  int sequenceLength) {
  const std::int64_t holderLength =
      static_cast<std::int64_t>(seriesLength) + sequenceLength;
  // R refuses a doubled table or holder of negative length with its own error.
  cvx::requireAllocatable(INTSXP, 2 * static_cast<R_xlen_t>(seriesLength));
  cvx::requireAllocatable(INTSXP, holderLength);
  Rcpp::Range(1, seriesLength);
  cvx::requireValidMeanBlockLength(meanBlockLength);
  Rcpp::Range(0, sequenceLength - 1);
  Rcpp::IntegerVector out(Rcpp::no_init(sequenceLength));
  cvx::drawStationarySequence(seriesLength, meanBlockLength, sequenceLength, out.begin());
  return out;
}

Rcpp::IntegerVector Csample(Rcpp::IntegerVector values, int size, bool replace,
                            Rcpp::NumericVector prob) {
  if (size < 0) throw std::range_error("invalid 'size' argument");
  if (values.size() == 0 && size > 0 && replace) {
    throw std::range_error("cannot sample from an empty vector");
  }
  return Rcpp::RcppArmadillo::sample(values, size, replace, prob);
}
