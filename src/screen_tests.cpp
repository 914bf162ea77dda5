// A pairwise screen's tests in compiled batches: a run of pairs of one
// universe, each tested exactly as its own bootstrapTest call would test it
// from the stream state the replay found for it, so that a screen costs
// what its tests cost and not a trip through R per pair. The observed side
// of all the pairs comes first, each strategy's moments computed once;
// a pair whose own test would end, warn or need R is handed back untested
// (and undrawn), for R to run it as a test of its own.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bootstrap.h"
#include "corvex.h"
#include "frame.h"
#include "screening.h"
#include "stream.h"

Rcpp::List testPairs(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                     Rcpp::IntegerVector second, Rcpp::IntegerVector blockSizes,
                     Rcpp::IntegerVector states, int numResamples, double nullDifference,
                     int direction, int rank, int threads) {
  const int T = returns.nrow(), N = returns.ncol();
  const R_xlen_t P = first.size();
  if (second.size() != P || blockSizes.size() != P)
    Rcpp::stop("first, second and blockSizes must have the same length");
  cvx::requirePairsOfColumns(first, second, N);
  cvx::requireValidResampleCount(numResamples);
  const bool draws = numResamples > 0;
  // A test without resamples draws nothing and has no block size to use.
  if (draws) {
    if (P > 0 && (states.size() == 0 || states.size() % P != 0))
      Rcpp::stop("states must hold one stream state per pair");
    for (R_xlen_t p = 0; p < P; ++p) cvx::requireValidBlockSize(blockSizes[p]);
  }

  Rcpp::NumericVector difference(P, NA_REAL), standardError(P, NA_REAL);
  Rcpp::NumericVector exceedances(P, NA_REAL), kth(P, NA_REAL);
  Rcpp::LogicalVector anyFinite(P, NA_LOGICAL), tested(P);
  const double* data = returns.begin();
  std::vector<char> state;
  cvx::observePairs(data, T, N, first.begin(), second.begin(), P, threads,
                    difference.begin(), standardError.begin(), state);

  Rcpp::NumericMatrix pair(T, 2);
  const auto run = [&] {
    cvx::InterruptPoll poll;
    for (R_xlen_t p = 0; p < P; ++p) {
      if (state[p] != cvx::kDone) continue;
      std::copy_n(data + static_cast<R_xlen_t>(first[p] - 1) * T, T, pair.begin());
      std::copy_n(data + static_cast<R_xlen_t>(second[p] - 1) * T, T, pair.begin() + T);
      if (draws) {
        const R_xlen_t length = states.size() / P;
        cvx::loadStoredSeed(states.begin() + p * length, length);
      }
      const cvx::ObservedStatistic observed{difference[p], standardError[p]};
      const cvx::TestCounts counts = cvx::testCounts(
          pair, cvx::Estimand::kDifference, draws ? blockSizes[p] : 1, numResamples,
          nullDifference, direction, rank, threads, observed, nullptr);
      exceedances[p] = counts.exceedances;
      anyFinite[p] = counts.anyFinite;
      kth[p] = counts.kth;
      tested[p] = true;
      poll.tick(64 * static_cast<std::int64_t>(T));
    }
  };
  if (draws) {
    Rcpp::RNGScope scope;
    run();
  } else {
    run();
  }
  // An untested pair's observed side stays with its own test.
  for (R_xlen_t p = 0; p < P; ++p) {
    if (!tested[p]) difference[p] = standardError[p] = NA_REAL;
  }
  return Rcpp::List::create(
      Rcpp::Named("difference") = difference, Rcpp::Named("std.error") = standardError,
      Rcpp::Named("exceedances") = exceedances, Rcpp::Named("any.finite") = anyFinite,
      Rcpp::Named("kth") = kth, Rcpp::Named("tested") = tested);
}
