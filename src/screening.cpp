// The observed side of a universe's pairs in one call: each pair's Sharpe
// ratio difference and prewhitened HAC standard error, computed as the
// pair's own test computes them, so that a screen pays for the arithmetic
// and not for one call into the library per pair.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "corvex.h"
#include "errors.h"
#include "frame.h"
#include "hac.h"

Rcpp::List observedPairs(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                         Rcpp::IntegerVector second) {
  const int T = returns.nrow(), N = returns.ncol();
  const R_xlen_t P = first.size();
  if (second.size() != P) Rcpp::stop("first and second must have the same length");
  for (R_xlen_t p = 0; p < P; ++p) {
    if (first[p] < 1 || first[p] > N || second[p] < 1 || second[p] > N)
      Rcpp::stop("every pair must name two columns of returns");
  }
  Rcpp::NumericVector difference(P, NA_REAL), standardError(P, NA_REAL);
  Rcpp::LogicalVector recheck(P);
  Rcpp::NumericMatrix pair(T, 2);
  const double* data = returns.begin();
  cvx::InterruptPoll poll;
  for (R_xlen_t p = 0; p < P; ++p) {
    std::copy_n(data + static_cast<R_xlen_t>(first[p] - 1) * T, T, pair.begin());
    std::copy_n(data + static_cast<R_xlen_t>(second[p] - 1) * T, T, pair.begin() + T);
    // The pair's own test (its observed side: sharpeRatioDiff, then
    // seParzenPw with the compiled autoregression and diagnostics), except
    // that what would end that test (no standard error: a bandwidth past
    // the sample, singular moments) or warn leaves its pair to be run on
    // its own, which says why in the test's own words.
    cvx::Diagnostics diagnostics;
    diagnostics.singularIsNaN = true;
    difference[p] = sharpeRatioDiff(pair);
    standardError[p] = cvx::seParzenPw(pair, true, true, &diagnostics);
    recheck[p] = diagnostics.singular || !diagnostics.warnings.empty() ||
                 std::isnan(standardError[p]);
    poll.tick(64 * static_cast<std::int64_t>(T));
  }
  return Rcpp::List::create(Rcpp::Named("difference") = difference,
                            Rcpp::Named("std.error") = standardError,
                            Rcpp::Named("recheck") = recheck);
}
