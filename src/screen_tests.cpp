// A pairwise screen's tests in compiled batches: a stretch of pairs of one
// universe, each tested exactly as its own bootstrapTest call would test it,
// drawing from R's stream in pair order, so that a screen costs what its
// tests cost and not a trip through R per pair, nor a stream state per
// pair handed to R and back. The observed side of the pairs tested here
// comes first, each strategy's moments computed once; a pair whose own
// test would end, warn or need R is handed back untested with the stream
// state where its draws start, as is every pair the caller keeps for R.
// clang-format off
#include "strict_fp.h"  // first: it governs every function after it
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bootstrap.h"
#include "corvex.h"
#include "frame.h"
#include "screening.h"
#include "stream.h"

Rcpp::List testPairs(Rcpp::NumericMatrix returns, Rcpp::IntegerVector first,
                     Rcpp::IntegerVector second, Rcpp::IntegerVector blockSizes,
                     Rcpp::IntegerVector rows, Rcpp::IntegerVector batched,
                     int numResamples, double nullDifference, int direction, int rank,
                     int threads, Rcpp::NumericVector knownDifference,
                     Rcpp::NumericVector knownError) {
  const int T = returns.nrow(), N = returns.ncol();
  const R_xlen_t P = first.size();
  if (second.size() != P || blockSizes.size() != P || rows.size() != P ||
      batched.size() != P)
    Rcpp::stop("first, second, blockSizes, rows and batched must have the same length");
  const bool known = knownDifference.size() > 0;
  if (known && (knownDifference.size() != P || knownError.size() != P))
    Rcpp::stop(
        "knownDifference and knownError must be empty or have one element per pair");
  cvx::requirePairsOfColumns(first, second, N);
  cvx::requireValidResampleCount(numResamples);
  if (direction < -1 || direction > 1) Rcpp::stop("direction must be -1, 0 or 1");
  if (rank < 0 || rank > numResamples)
    Rcpp::stop("rank must lie between 0 and numResamples");
  // Everything is checked before the stream is touched. A pair without a
  // block size draws nothing, as the replay of its test skips nothing.
  const auto draws = [&](R_xlen_t p) {
    return numResamples > 0 && blockSizes[p] != NA_INTEGER && blockSizes[p] >= 1;
  };
  for (R_xlen_t p = 0; p < P; ++p) {
    if (batched[p] != 0 && batched[p] != 1)
      Rcpp::stop("batched must hold 0 or 1 per pair");
    if (draws(p)) cvx::requireValidBlockSize(blockSizes[p]);
    if (rows[p] == NA_INTEGER || rows[p] < 0) Rcpp::stop("rows must not be negative");
    if (batched[p] && rows[p] != T) Rcpp::stop("a batched pair must use every row");
  }

  // The observed side of the batched pairs, all at once; a pair whose
  // observed side the caller already has (corvex_observedPairs' answer
  // for it, with nothing to recheck) is not computed again.
  const auto given = [&](R_xlen_t p) {
    return known && std::isfinite(knownDifference[p]) && std::isfinite(knownError[p]);
  };
  std::vector<int> ours;
  for (R_xlen_t p = 0; p < P; ++p) {
    if (batched[p] && !given(p)) ours.push_back(static_cast<int>(p));
  }
  const R_xlen_t B = static_cast<R_xlen_t>(ours.size());
  std::vector<int> ourFirst(B), ourSecond(B);
  for (R_xlen_t b = 0; b < B; ++b) {
    ourFirst[b] = first[ours[b]];
    ourSecond[b] = second[ours[b]];
  }
  std::vector<double> ourDifference(B), ourError(B);
  std::vector<char> state;
  const double* data = returns.begin();
  cvx::observePairs(data, T, N, ourFirst.data(), ourSecond.data(), B, threads,
                    ourDifference.data(), ourError.data(), state);

  Rcpp::NumericVector difference(P, NA_REAL), standardError(P, NA_REAL);
  Rcpp::NumericVector exceedances(P, NA_REAL), kth(P, NA_REAL);
  Rcpp::LogicalVector anyFinite(P, NA_LOGICAL), tested(P);
  std::vector<char> doneHere(P, 0);
  for (R_xlen_t b = 0; b < B; ++b) {
    if (state[b] != cvx::kDone) continue;
    doneHere[ours[b]] = 1;
    difference[ours[b]] = ourDifference[b];
    standardError[ours[b]] = ourError[b];
  }
  for (R_xlen_t p = 0; p < P; ++p) {
    if (!batched[p] || !given(p)) continue;
    doneHere[p] = 1;
    difference[p] = knownDifference[p];
    standardError[p] = knownError[p];
  }
  R_xlen_t handedBack = 0;
  for (R_xlen_t p = 0; p < P; ++p) {
    if (!doneHere[p]) ++handedBack;
  }
  const bool stream = numResamples > 0;

  Rcpp::NumericMatrix pair(T, 2);
  std::vector<int> handedStates;
  R_xlen_t stateLength = 0;
  const auto run = [&] {
    cvx::InterruptPoll poll;
    for (R_xlen_t p = 0; p < P; ++p) {
      if (!doneHere[p]) {
        // Left to the pair's own test: where its draws start, then past them.
        if (stream) {
          SEXP seed = cvx::storedSeed();
          if (TYPEOF(seed) != INTSXP)
            Rcpp::stop("R's random-number generator has no stored state");
          if (stateLength == 0) {
            stateLength = Rf_xlength(seed);
            handedStates.reserve(static_cast<size_t>(stateLength * handedBack));
          }
          if (Rf_xlength(seed) != stateLength)
            Rcpp::stop("R's random-number generator changed");
          handedStates.insert(handedStates.end(), INTEGER(seed),
                              INTEGER(seed) + stateLength);
          if (draws(p)) skipTest(rows[p], blockSizes[p], numResamples);
        }
        continue;
      }
      tested[p] = true;
      if (!draws(p)) continue;
      std::copy_n(data + static_cast<R_xlen_t>(first[p] - 1) * T, T, pair.begin());
      std::copy_n(data + static_cast<R_xlen_t>(second[p] - 1) * T, T, pair.begin() + T);
      const cvx::ObservedStatistic observed{difference[p], standardError[p]};
      const cvx::TestCounts counts =
          cvx::testCounts(pair, cvx::Estimand::kDifference, blockSizes[p], numResamples,
                          nullDifference, direction, rank, threads, observed, nullptr);
      exceedances[p] = counts.exceedances;
      anyFinite[p] = counts.anyFinite;
      kth[p] = counts.kth;
      poll.tick(64 * static_cast<std::int64_t>(T));
    }
  };
  if (stream) {
    Rcpp::RNGScope scope;
    run();
  } else {
    run();
  }
  const R_xlen_t columns = stateLength > 0 ? handedBack : 0;
  Rcpp::IntegerMatrix states(static_cast<int>(stateLength), static_cast<int>(columns));
  std::copy(handedStates.begin(), handedStates.end(), states.begin());
  return Rcpp::List::create(
      Rcpp::Named("difference") = difference, Rcpp::Named("std.error") = standardError,
      Rcpp::Named("exceedances") = exceedances, Rcpp::Named("any.finite") = anyFinite,
      Rcpp::Named("kth") = kth, Rcpp::Named("tested") = tested,
      Rcpp::Named("states") = states);
}
