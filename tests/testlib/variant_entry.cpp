// The build variants (the portable sums, the native flags) are held to the
// shipped library through the bootstrap's statistics, so a variant compiles
// only this entry point and the sources it reaches: the same conversions,
// random-number scope and loop as the shipped corvex_bootstrapStatistics.
// It has a name of its own, so that a .Call by name never finds it in place
// of the package's.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include "corvex.h"
#include "frame.h"

extern "C" SEXP t_variantBootstrapStatistics(SEXP returns, SEXP blockSize,
                                             SEXP numResamples, SEXP threads) {
  return cvx::callInFrame(
      [&]() -> Rcpp::RObject {
        const int team = threads == R_NilValue ? 1 : cvx::asScalarInt(threads);
        const int resamples = cvx::asScalarInt(numResamples);
        const int block = cvx::asScalarInt(blockSize);
        Rcpp::NumericMatrix data = cvx::asNumericMatrix(returns);
        if (resamples <= 0) return bootstrapStatistics(data, block, resamples, team);
        Rcpp::RNGScope scope;
        return bootstrapStatistics(data, block, resamples, team);
      },
      false);
}
